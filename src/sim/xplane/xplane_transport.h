#pragma once
// The link's way to X-Plane: plain HTTP GETs and one WebSocket per session,
// to the host text it was made for. The real transport (Boost.Beast) lives in
// one source file; nothing here pulls Beast in.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/notify.h"

namespace tarnel {

struct XplaneHttpAnswer {
  int status = 0;
  std::string body;
  bool body_complete = true;  // false when the body could not be read whole (or was too big)
};

// One thing the WebSocket delivered, in arrival order. `End` comes last: end
// of stream, a read error or a message over the size cap.
struct WsIncoming {
  enum class Kind { Text, Binary, Ping, Pong, Close, End };
  Kind kind = Kind::End;
  std::string text;
};

// Where the WebSocket's reader puts what arrives, for the session to take.
// The session waits on `ready()` and then takes everything queued, so a
// wake-up that coincides with another event delays a message but never drops it.
class WsInbox {
 public:
  void push(WsIncoming in) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(in));
    }
    ready_.notify();
  }
  std::optional<WsIncoming> pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    WsIncoming in = std::move(items_.front());
    items_.pop_front();
    return in;
  }
  const Notify& ready() const { return ready_; }

 private:
  std::mutex mutex_;
  std::deque<WsIncoming> items_;
  Notify ready_;
};

// An open WebSocket. Dropping it ends the connection without a close frame.
class XplaneWebSocket {
 public:
  virtual ~XplaneWebSocket() = default;
  // Sends a ping frame without waiting; the pong (or anything else) arrives
  // in the inbox. Skipped while an earlier ping is still being written.
  virtual void ping() = 0;
};

struct XplaneTransportLimits {
  // Each HTTP request as a whole: connecting, sending, the answer and its body.
  std::chrono::milliseconds request_timeout{4000};
  // Opening the WebSocket (connect and handshake), and sending the subscription: each.
  std::chrono::milliseconds websocket_timeout{4000};
  std::size_t max_http_body = 16 * 1024 * 1024;
  std::size_t max_ws_message = 16 * 1024 * 1024;
};

class XplaneTransport {
 public:
  virtual ~XplaneTransport() = default;

  // GET http://{host}{target}, with "Accept: application/json" when asked.
  // None when nothing answered in time (refused, time-out, transport failure).
  virtual boost::asio::awaitable<std::optional<XplaneHttpAnswer>> get(std::string target,
                                                                      bool accept_json) = 0;

  // Opens ws://{host}{target}, sends `first_text` as one text message, then
  // puts everything it receives into `inbox`. Null when it could not be
  // opened or the message could not be sent in time.
  virtual boost::asio::awaitable<std::unique_ptr<XplaneWebSocket>> open_websocket(
      std::string target, std::string first_text, std::shared_ptr<WsInbox> inbox) = 0;
};

// Plain HTTP and WebSocket over TCP, without any proxy, to "host:port" (or
// "[v6]:port"; port 80 when none is given).
std::unique_ptr<XplaneTransport> make_xplane_transport(std::string host,
                                                       XplaneTransportLimits limits = {});

}  // namespace tarnel
