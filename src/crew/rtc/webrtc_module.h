#pragma once
// The WebRTC module: the code on GStreamer's webrtcbin and libnice is a loadable library of
// its own (tarnel-webrtc.so), loaded the first time a peer connection is made, so that a
// program that never joins a crew session never maps the stack.
//
//   auto factory = rtc::webrtc_factory();   // loads the module once
//   if (!factory.ok()) report(factory.error());
//   auto made = co_await (*factory)->create(executor, config, observer);
//
// The module is loaded from one fixed place only: the build tree's when the running program
// is one of the build tree's, otherwise the installed one beside the program
// (<prefix>/lib/tarnel-didad/ for <prefix>/bin/tarnel-didad). It shares the program's own
// copies of the base library and Asio, so the programs that load it export their symbols.
// A program that links the module's code itself uses that code and loads nothing.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "crew/rtc/peer_connection.h"

namespace tarnel::rtc {

// What the module hands the program: makes peer connections (PeerConnection::create).
class PeerConnectionFactory {
 public:
  virtual ~PeerConnectionFactory() = default;
  virtual boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>, std::string>> create(
      boost::asio::any_io_executor executor, Configuration config,
      std::shared_ptr<PeerConnectionObserver> observer) = 0;
};

// The module's one entry point, an extern "C" function of this name and type. It answers
// null unless `program_version` is the version the module was built for: the module and the
// program share their types, and a program that replaced itself with another version must
// not use the module of the old one.
inline constexpr const char* kWebRtcEntryPoint = "tarnel_webrtc_factory";
using WebRtcEntryPoint = PeerConnectionFactory* (*)(const char* program_version);

// Where the program at `program` (its real path) finds the module (see above); empty when
// `program` is not an absolute path.
std::filesystem::path webrtc_module_path(const std::filesystem::path& program);
// ... for the running program.
std::filesystem::path webrtc_module_path();

// Loads the module at `path` (once per path; it stays loaded for the life of the process) and
// answers its factory, or why it could not.
Result<PeerConnectionFactory*, std::string> load_webrtc_module(const std::filesystem::path& path);

// The program's factory: the linked-in code's, or the module's from webrtc_module_path(),
// loaded on the first call that finds it. Thread-safe.
Result<PeerConnectionFactory*, std::string> webrtc_factory();

}  // namespace tarnel::rtc
