// Loading the WebRTC module: the program's built-in module loads once and is the program's
// factory; an image that is not the module fails with the reason.
#include "crew/rtc/webrtc_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarnel {
namespace {

std::vector<std::byte> bytes_of(const std::string& text) {
  std::vector<std::byte> out;
  for (char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

// The bytes of a small shared library of the system that is not the module.
std::vector<std::byte> foreign_library() {
  void* handle = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
  dlclose(handle);
  std::ifstream in(path, std::ios::binary);
  return bytes_of(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(WebRtcModuleTest, TheBuiltInModuleLoadsOnceAndIsTheProgramsFactory) {
  EXPECT_GT(rtc::embedded_webrtc_module().size(), 4096u);
  auto factory = rtc::webrtc_factory();
  ASSERT_TRUE(factory.ok()) << factory.error();
  ASSERT_NE(*factory, nullptr);
  auto again = rtc::webrtc_factory();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *factory);  // one module, one factory
}

TEST(WebRtcModuleTest, AnImageThatIsNotTheModuleFailsWithTheReason) {
  const std::vector<std::byte> library = foreign_library();
  ASSERT_FALSE(library.empty());
  struct Case {
    const char* name;
    std::vector<std::byte> image;
    std::string names;  // the error names this
  };
  const std::vector<Case> cases = {
      {"no image", {}, "the program holds no module"},
      {"not a shared library", bytes_of("not a shared object\n"), "/proc/self/fd/"},
      {"a shared library, not the module", library, "has no entry point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = rtc::load_webrtc_module(c.image);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().rfind("The WebRTC module could not be loaded: ", 0), 0u)
        << loaded.error();
    EXPECT_NE(loaded.error().find(c.names), std::string::npos) << loaded.error();
  }
}

}  // namespace
}  // namespace tarnel
