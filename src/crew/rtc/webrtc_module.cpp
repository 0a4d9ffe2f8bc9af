#include "crew/rtc/webrtc_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "base/openssl_at_exit.h"
#include "base/program_version.h"

// The module's image, placed in the program's read-only data by the build.
extern "C" {
[[gnu::visibility("hidden")]] extern const std::byte kTarnelWebRtcModuleImage[];
[[gnu::visibility("hidden")]] extern const std::byte kTarnelWebRtcModuleImageEnd[];
}

// Defined when the program links the module's code itself.
extern "C" [[gnu::weak]] tarnel::rtc::PeerConnectionFactory* tarnel_webrtc_factory(
    const char* program_version);

namespace tarnel::rtc {
namespace {

// A file descriptor closed on every way out.
struct OwnedFd {
  int fd;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string errno_text() {
  return std::error_code(errno, std::generic_category()).message();
}

}  // namespace

std::span<const std::byte> embedded_webrtc_module() {
  return {kTarnelWebRtcModuleImage, kTarnelWebRtcModuleImageEnd};
}

Result<PeerConnectionFactory*, std::string> load_webrtc_module(std::span<const std::byte> image) {
  const std::string failed = "The WebRTC module could not be loaded";
  if (image.empty()) return fail(failed + ": the program holds no module.");
  // The loader maps files only: the image goes into an anonymous file in memory, which no
  // other process can reach or change, and is loaded from there.
  const OwnedFd file{::memfd_create("tarnel-webrtc", MFD_CLOEXEC)};
  if (file.fd < 0) return fail(failed + ": " + errno_text());
  for (std::span<const std::byte> rest = image; !rest.empty();) {
    const ssize_t written = ::write(file.fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(failed + ": " + errno_text());
    rest = rest.subspan(static_cast<std::size_t>(written));
  }
  const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
  // RTLD_LOCAL: nothing loaded later binds to the stack through the module. The mapping
  // keeps the memory after the file is closed.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return fail(failed + ": " + (why != nullptr ? why : "not a shared library"));
  }
  auto entry = reinterpret_cast<WebRtcEntryPoint>(::dlsym(module, kWebRtcEntryPoint));
  if (entry == nullptr) {
    ::dlclose(module);
    return fail(failed + ": it has no entry point.");
  }
  PeerConnectionFactory* factory = entry(kProgramVersion);
  if (factory == nullptr) {
    return fail(failed + ": it is not of this program's version " + std::string(kProgramVersion) +
                ".");
  }
  return factory;  // the module stays loaded: its threads and objects live on
}

Result<PeerConnectionFactory*, std::string> webrtc_factory() {
  // The stack's DTLS brings OpenSSL in; its threads may outlive the program's exit.
  keep_openssl_until_exit();
  if (tarnel_webrtc_factory) return tarnel_webrtc_factory(kProgramVersion);
  // One load per process: every load makes a new in-memory file, which the loader would take
  // for another library, so two first calls at once would load two copies of the stack. A
  // failed load (out of memory or file descriptors) leaves the flag unset (call_once ends
  // with the exception), so the next call tries again.
  static std::once_flag once;
  static PeerConnectionFactory* loaded = nullptr;
  try {
    std::call_once(once, [] {
      auto made = load_webrtc_module(embedded_webrtc_module());
      if (!made.ok()) throw std::runtime_error(made.error());
      loaded = *made;
    });
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "tarnel: %s\n", e.what());
    return fail(std::string(e.what()));
  }
  return loaded;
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
