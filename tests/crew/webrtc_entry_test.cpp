// The WebRTC module's entry point hands its factory only to a program of its own version.
#include <gtest/gtest.h>

#include "base/program_version.h"
#include "crew/rtc/webrtc_module.h"

extern "C" tarnel::rtc::PeerConnectionFactory* tarnel_webrtc_factory(const char* program_version);

namespace tarnel {
namespace {

TEST(WebRtcEntryTest, OnlyAProgramOfTheModulesVersionGetsTheFactory) {
  EXPECT_NE(tarnel_webrtc_factory(kProgramVersion), nullptr);
  const std::string other = std::string(kProgramVersion) + ".1";
  for (const char* version : {other.c_str(), "0.0.0", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(tarnel_webrtc_factory(version), nullptr) << (version ? version : "null");
  }
  // The linked-in code is what the program uses: nothing is loaded.
  auto factory = rtc::webrtc_factory();
  ASSERT_TRUE(factory.ok()) << factory.error();
  EXPECT_EQ(*factory, tarnel_webrtc_factory(kProgramVersion));
}

}  // namespace
}  // namespace tarnel
