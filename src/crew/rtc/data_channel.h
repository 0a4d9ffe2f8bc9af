#pragma once
// One WebRTC data channel, made by PeerConnection::create_data_channel or handed to the
// observer when the peer opens one.
//
//   while (auto ev = co_await channel->next_event()) {   // nullopt: the stream has ended
//     if (ev->kind == rtc::DataChannelEvent::Kind::Message) use(ev->data);
//   }
//   Result<void, std::string> s = co_await channel->send(bytes);      // binary message
//
// Events start flowing once the connection has checked the peer's certificate. "open" is
// reported at most once, also when the stack announces it twice or hands over a
// channel that is already open. After "close" the stream ends. Messages are bounded by
// kMaxMessageSize both ways: a larger send is refused before anything is handed to the
// stack, a larger inbound message is dropped. When more than kMaxPendingInbound bytes of
// received messages wait unread, the channel is closed (a peer flooding a station that no
// longer reads).
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "crew/rtc/types.h"

namespace tarnel::rtc {

inline constexpr std::size_t kMaxPendingInbound = 8u << 20;
// Messages the stack holds unsent beyond this are a full send buffer: the send is refused
// with SendFailure::Kind::Full and may be tried again later.
inline constexpr std::size_t kMaxBufferedOutbound = 1u << 20;

// Why a send failed. Only Closed means the channel carries nothing any more.
struct SendFailure {
  enum class Kind : std::uint8_t {
    TooLarge,  // larger than the channel or the peer takes: this message only
    Full,      // the send buffer is full: try again later
    Closed,    // the channel is not open any more, or the stack failed it
  };
  Kind kind = Kind::Closed;
  std::string reason;
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;

  virtual const std::string& label() const = 0;

  // Sends one binary message. Completes once the stack has taken it (it does not wait for
  // the peer). Fails when the message is too large, the send buffer is full, or the
  // channel is not open or the stack refuses it.
  virtual boost::asio::awaitable<Result<void, SendFailure>> send(
      std::span<const std::uint8_t> bytes) = 0;

  // The next event; nullopt once the stream has ended. One caller at a time.
  virtual boost::asio::awaitable<std::optional<DataChannelEvent>> next_event() = 0;

  // Starts closing the channel; "close" follows on the event stream.
  virtual void close() = 0;
};

}  // namespace tarnel::rtc
