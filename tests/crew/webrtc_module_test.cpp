// Loading the WebRTC module: the program's built-in module loads once, also when several
// first connections start together, and is the program's factory; an image that is not the
// module fails with the reason.
#include "crew/rtc/webrtc_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

// The in-memory files of the module the process has mapped, by inode.
std::set<std::string> mapped_module_files() {
  std::set<std::string> inodes;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/memfd:tarnel-webrtc") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode;
    fields >> range >> perms >> offset >> device >> inode;
    inodes.insert(inode);
  }
  return inodes;
}

// Several first connections at once: every load from memory is a new file to the loader, so
// anything but one load would map the stack twice over.
void load_from_several_threads_at_once() {
  constexpr int kThreads = 4;
  std::vector<rtc::PeerConnectionFactory*> factories(kThreads, nullptr);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      auto made = rtc::webrtc_factory();
      if (made.ok()) factories[static_cast<std::size_t>(i)] = *made;
    });
  }
  for (auto& t : threads) t.join();
  const bool one_factory =
      factories[0] != nullptr && std::count(factories.begin(), factories.end(), factories[0]) ==
                                     static_cast<std::ptrdiff_t>(factories.size());
  std::_Exit(one_factory && mapped_module_files().size() == 1 ? 0 : 1);
}

TEST(WebRtcModuleTest, TheBuiltInModuleLoadsOnceAndIsTheProgramsFactory) {
  EXPECT_GT(rtc::embedded_webrtc_module().size(), 4096u);
  auto factory = rtc::webrtc_factory();
  ASSERT_TRUE(factory.ok()) << factory.error();
  ASSERT_NE(*factory, nullptr);
  auto again = rtc::webrtc_factory();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *factory);  // one module, one factory
  EXPECT_EQ(mapped_module_files().size(), 1u);
}

TEST(WebRtcModuleDeathTest, FirstConnectionsAtOnceLoadTheModuleOnce) {
  // A process of its own, started afresh, so the calls really are the first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(load_from_several_threads_at_once(), ::testing::ExitedWithCode(0), "");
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
