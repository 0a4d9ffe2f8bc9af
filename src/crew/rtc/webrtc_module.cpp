#include "crew/rtc/webrtc_module.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/program_version.h"
#include "crew/rtc/webrtc_module_config.h"

// Defined when the program links the module's code itself.
extern "C" [[gnu::weak]] tarnel::rtc::PeerConnectionFactory* tarnel_webrtc_factory(
    const char* program_version);

namespace tarnel::rtc {
namespace {

// GStreamer's DTLS threads may still be reading when the process exits; OpenSSL's own
// clean-up at exit would free what they use under them. The first initialisation in the
// process decides, so it is made before main (the module is loaded long after OpenSSL's
// first use): OpenSSL's memory goes with the process.
[[gnu::constructor]] void keep_openssl_until_exit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

}  // namespace

std::filesystem::path webrtc_module_path(const std::filesystem::path& program) {
  if (!program.is_absolute()) return {};
  std::error_code error;
  const std::filesystem::path build =
      std::filesystem::weakly_canonical(build_config::kBuildDir, error);
  if (!error && is_within(program, build)) return build_config::kModuleInBuildTree;
  return (program.parent_path() / build_config::kModuleBesideProgram).lexically_normal();
}

std::filesystem::path webrtc_module_path() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return webrtc_module_path(program);
}

Result<PeerConnectionFactory*, std::string> load_webrtc_module(const std::filesystem::path& path) {
  const std::string failed = "The WebRTC module could not be loaded";
  if (path.empty() || !path.is_absolute()) {
    return fail(failed + ": the program's own location is unknown.");
  }
  // RTLD_LOCAL: nothing loaded later binds to the stack through the module.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    return fail(failed + ": " + (why ? why : path.string()));
  }
  auto entry = reinterpret_cast<WebRtcEntryPoint>(dlsym(module, kWebRtcEntryPoint));
  if (!entry) {
    dlclose(module);
    return fail(failed + ": " + path.string() + " has no entry point.");
  }
  PeerConnectionFactory* factory = entry(kProgramVersion);
  if (!factory) {
    return fail(failed + ": " + path.string() + " is not of this program's version " +
                kProgramVersion + ".");
  }
  return factory;  // the module stays loaded: its threads and objects live on
}

Result<PeerConnectionFactory*, std::string> webrtc_factory() {
  if (tarnel_webrtc_factory) return tarnel_webrtc_factory(kProgramVersion);
  // No lock around the load: two first calls at once load the one module twice over, which
  // the loader counts, and get its one factory.
  static std::atomic<PeerConnectionFactory*> loaded{nullptr};
  if (auto* factory = loaded.load(std::memory_order_acquire)) return factory;
  auto made = load_webrtc_module(webrtc_module_path());
  if (!made.ok()) {
    std::fprintf(stderr, "tarnel: %s\n", made.error().c_str());
    return made;
  }
  loaded.store(*made, std::memory_order_release);
  return made;
}

boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>, std::string>> PeerConnection::create(
    boost::asio::any_io_executor executor, Configuration config,
    std::shared_ptr<PeerConnectionObserver> observer) {
  auto factory = webrtc_factory();
  if (!factory.ok()) co_return fail(std::move(factory).error());
  co_return co_await (*factory)->create(std::move(executor), std::move(config),
                                        std::move(observer));
}

}  // namespace tarnel::rtc
