#pragma once
// A WebRTC peer connection carrying data channels only, on GStreamer's webrtcbin (in the
// WebRTC module, crew/rtc/webrtc_module.h).
//
//   auto made = co_await rtc::PeerConnection::create(executor, config, observer);
//   if (!made.ok()) log(made.error());
//   auto pc = *made;
//   auto ch = co_await pc->create_data_channel("chat", {});
//   auto offer = co_await pc->create_offer();
//   co_await pc->set_local_description(*offer);
//
// The stack runs on its own threads; this layer drives it from one background thread with a
// GLib main loop of its own, started on first use. Every observer call is delivered on one
// strand of `executor` (the program's runtime), in the order the stack reported them, and
// none after close(). Nothing here logs descriptions, candidates or credentials, and the
// stack's own debug output for ICE, DTLS and SDP is kept off.
//
// The stack finishes the DTLS handshake with whatever certificate the peer shows: this layer
// compares it with the fingerprint of the peer's description once connected, and until then
// the data channels hand on no event. A mismatch ends the connection (state failed). A
// remote description without a fingerprint is refused.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "crew/rtc/data_channel.h"
#include "crew/rtc/types.h"

namespace tarnel::rtc {

// What the connection reports, in the W3C order of callbacks. Calls arrive one at a time.
class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;
  virtual void on_negotiation_needed() {}
  virtual void on_ice_candidate(IceCandidate /*candidate*/) {}
  virtual void on_ice_candidate_error() {}  // this stack reports none
  virtual void on_signaling_state(SignalingState /*state*/) {}
  virtual void on_ice_connection_state(IceConnectionState /*state*/) {}
  virtual void on_ice_gathering_state(IceGatheringState /*state*/) {}
  virtual void on_connection_state(PeerConnectionState /*state*/) {}
  virtual void on_data_channel(std::shared_ptr<DataChannel> /*channel*/) {}
  virtual void on_track() {}  // data channels only: never called
};

class PeerConnection {
 public:
  // Loads the WebRTC module on first use (crew/rtc/webrtc_module.h); fails with the reason
  // when it cannot be loaded.
  static boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>, std::string>> create(
      boost::asio::any_io_executor executor, Configuration config,
      std::shared_ptr<PeerConnectionObserver> observer);

  // Closes the connection in the background when close() was not called.
  virtual ~PeerConnection() = default;

  virtual boost::asio::awaitable<Result<std::shared_ptr<DataChannel>, std::string>>
  create_data_channel(std::string label, DataChannelInit init) = 0;
  virtual boost::asio::awaitable<Result<SessionDescription, std::string>> create_offer() = 0;
  virtual boost::asio::awaitable<Result<SessionDescription, std::string>> create_answer() = 0;
  virtual boost::asio::awaitable<Result<void, std::string>> set_local_description(
      SessionDescription description) = 0;
  virtual boost::asio::awaitable<Result<void, std::string>> set_remote_description(
      SessionDescription description) = 0;
  // An empty candidate text (end of candidates) is accepted and ignored.
  virtual boost::asio::awaitable<Result<void, std::string>> add_ice_candidate(
      IceCandidate candidate) = 0;

  // The selected candidate pair as a W3C-shaped report: a peer-connection entry, then,
  // once a pair is selected, one nominated candidate-pair entry and its local and remote
  // candidate entries, each stamped with `now`.
  virtual boost::asio::awaitable<Result<StatsReport, std::string>> get_stats(
      std::chrono::steady_clock::time_point now) = 0;

  // Closes the connection and ends the event streams of its data channels. Idempotent.
  virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace tarnel::rtc
