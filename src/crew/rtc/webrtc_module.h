#pragma once
// The WebRTC module: the code on GStreamer's webrtcbin and libnice is a shared library of its
// own (tarnel-webrtc.so), loaded the first time a peer connection is made, so that a program
// that never joins a crew session never maps the stack.
//
//   auto factory = rtc::webrtc_factory();   // loads the module once
//   if (!factory.ok()) report(factory.error());
//   auto made = co_await (*factory)->create(executor, config, observer);
//
// The module is built into the program that loads it, as read-only data, and is loaded from
// that image in memory: there is no file to find, to go missing, or to be left behind at an
// older version when the program replaces itself. It shares the program's own copies of the
// base library and Asio, so the programs that load it export their symbols. A program that
// links the module's code itself uses that code and loads nothing.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <span>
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
  // Reads a peer's offer with the stack's own SDP parser and fails, saying what is wrong,
  // unless it is one this program can answer: of type offer, readable SDP with a data
  // channel section (an "application" m-line of SCTP over DTLS, format
  // "webrtc-datachannel") and a certificate fingerprint. Never waits.
  virtual Result<void, std::string> check_offer(const SessionDescription& description) = 0;
};

// The module's one entry point, an extern "C" function of this name and type. It answers
// null unless `program_version` is the version the module was built for: the module and the
// program share their types.
inline constexpr const char* kWebRtcEntryPoint = "tarnel_webrtc_factory";
using WebRtcEntryPoint = PeerConnectionFactory* (*)(const char* program_version);

// The module's image built into this program.
std::span<const std::byte> embedded_webrtc_module();

// Loads a module from its image (the bytes of the shared library; it stays loaded for the
// life of the process) and answers its factory, or why it could not. Blocks while loading.
Result<PeerConnectionFactory*, std::string> load_webrtc_module(std::span<const std::byte> image);

// The program's factory: the linked-in code's, or the built-in module's, loaded on the first
// call. Thread-safe.
Result<PeerConnectionFactory*, std::string> webrtc_factory();

}  // namespace tarnel::rtc
