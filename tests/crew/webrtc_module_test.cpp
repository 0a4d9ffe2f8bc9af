// Loading the WebRTC module: the build tree's module for a program of the build tree, the
// installed one beside an installed program, and a failure that says why for a module that
// is missing or is not one.
#include "crew/rtc/webrtc_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnel {
namespace {

namespace fs = std::filesystem;

TEST(WebRtcModuleTest, ProgramOfTheBuildTreeLoadsTheBuildTreesModule) {
  EXPECT_EQ(rtc::webrtc_module_path(), fs::path(TARNEL_WEBRTC_MODULE_FILE));
  auto loaded = rtc::load_webrtc_module(rtc::webrtc_module_path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  auto factory = rtc::webrtc_factory();
  ASSERT_TRUE(factory.ok()) << factory.error();
  EXPECT_EQ(*factory, *loaded);  // one module, one factory
}

TEST(WebRtcModuleTest, AProgramOutsideTheBuildTreeLooksBesideItself) {
  const fs::path module(TARNEL_WEBRTC_MODULE_FILE);
  const fs::path build = module.parent_path().parent_path().parent_path();
  struct Case {
    fs::path program;
    fs::path module;
  };
  const std::vector<Case> cases = {
      {build / "tools" / "console" / "console", module},
      {build / "tarnel-didad", module},
      {"/opt/tarnel/bin/tarnel-didad", "/opt/tarnel/lib/tarnel-didad/tarnel-webrtc.so"},
      // A folder whose name only starts like the build tree's is not in it.
      {build.string() + "-copy/bin/tarnel-didad",
       build.string() + "-copy/lib/tarnel-didad/tarnel-webrtc.so"},
      {"bin/tarnel-didad", {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(rtc::webrtc_module_path(c.program), c.module);
  }
}

TEST(WebRtcModuleTest, MissingOrForeignModuleFailsWithTheReason) {
  const fs::path dir = fs::temp_directory_path() / ("webrtc-module-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path text_file = dir / "tarnel-webrtc.so";
  std::ofstream(text_file) << "not a shared object\n";
  Dl_info libc{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::strlen), &libc), 0);

  struct Case {
    fs::path path;
    std::string names;  // the error names this
  };
  const std::vector<Case> cases = {
      {dir / "missing" / "tarnel-webrtc.so", "missing/tarnel-webrtc.so"},
      {text_file, text_file.string()},
      {libc.dli_fname, "has no entry point"},  // a shared object, but not the module
      {"tarnel-webrtc.so", "location is unknown"},
      {{}, "location is unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto loaded = rtc::load_webrtc_module(c.path);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().rfind("The WebRTC module could not be loaded: ", 0), 0u)
        << loaded.error();
    EXPECT_NE(loaded.error().find(c.names), std::string::npos) << loaded.error();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel
