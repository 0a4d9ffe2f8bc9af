// The only source file of the simulator link that compiles Boost.Beast.
#include "sim/xplane/xplane_transport.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/runtime.h"

namespace tarnel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Each awaited operation returns its error code as the first tuple element instead of throwing, so
// a caller must test that code before it uses the other elements.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

struct HostPort {
  std::string host;
  std::string port;
};

// Splits on the last colon, so an IPv6 address needs its brackets. "[::1]:8086" gives "::1" and
// "8086"; "localhost:8086" gives "localhost" and "8086". A missing or empty port becomes "80".
HostPort split_host(const std::string& text) {
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close != std::string::npos) {
      // The size test comes first because it proves that index close + 1 exists. For "[::1]",
      // close is 4 and 6 <= 5 fails, so the port falls back to "80".
      std::string port = close + 2 <= text.size() && text[close + 1] == ':' ? text.substr(close + 2)
                                                                            : std::string("80");
      return {text.substr(1, close - 1), port.empty() ? "80" : port};
    }
  }
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return {text, "80"};
  std::string port = text.substr(colon + 1);
  return {text.substr(0, colon), port.empty() ? "80" : port};
}

using WsStream = websocket::stream<beast::tcp_stream>;

// Owns the stream together with the reader task; the handle closes the TCP
// connection on the stream's strand, which ends the reader.
class BeastWebSocket final : public XplaneWebSocket {
 public:
  explicit BeastWebSocket(std::shared_ptr<WsStream> ws) : ws_(std::move(ws)) {}

  void ping() override {
    // One write at a time on the stream: a ping still going out (a peer that
    // stopped reading) is not joined by another.
    if (pinging_->exchange(true)) return;
    // Posting moves the write onto the stream's strand, where the reader runs. The lambdas hold
    // their own references to the stream and the flag, so the completion can still clear the flag
    // after this handle is gone.
    asio::post(ws_->get_executor(), [ws = ws_, pinging = pinging_] {
      ws->async_ping({}, [ws, pinging](boost::system::error_code) { pinging->store(false); });
    });
  }
  ~BeastWebSocket() override {
    auto ws = std::move(ws_);
    // Taken before the post call, because the lambda capture moves `ws` away.
    const auto executor = ws->get_executor();
    // The posted task keeps the stream alive until the close has run on the strand. Closing makes
    // the reader's pending read fail, and the reader then drops its own reference.
    asio::post(executor, [ws = std::move(ws)] {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*ws).close();
    });
  }

 private:
  std::shared_ptr<WsStream> ws_;
  std::shared_ptr<std::atomic<bool>> pinging_ = std::make_shared<std::atomic<bool>>(false);
};

// Reads whole messages until the first error. A close frame yields Close and then End; another
// failure, such as an oversized message, yields End alone.
asio::awaitable<void> read_messages(std::shared_ptr<WsStream> ws, std::shared_ptr<WsInbox> out) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await ws->async_read(buffer, kNoThrow);
    if (ec == websocket::error::closed) {
      out->push({WsIncoming::Kind::Close, {}});
      break;
    }
    if (ec) break;
    WsIncoming in;
    in.kind = ws->got_text() ? WsIncoming::Kind::Text : WsIncoming::Kind::Binary;
    in.text = beast::buffers_to_string(buffer.data());
    // The text was copied out above. Without this consume the next message would be appended
    // behind the old bytes and delivered together with them.
    buffer.consume(size);
    out->push(std::move(in));
  }
  out->push({WsIncoming::Kind::End, {}});
}

class BeastTransport final : public XplaneTransport {
 public:
  BeastTransport(std::string host, XplaneTransportLimits limits)
      : host_text_(std::move(host)), address_(split_host(host_text_)), limits_(limits) {}

  // Uses a fresh connection for each call. The coroutine reads members after it suspends, so the
  // transport must outlive it.
  asio::awaitable<std::optional<XplaneHttpAnswer>> get(std::string target,
                                                       bool accept_json) override {
    const auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream stream(executor);
    // One deadline for the whole request, from connecting to the last body byte.
    stream.expires_after(limits_.request_timeout);
    tcp::resolver resolver(executor);
    auto [rec, endpoints] = co_await resolver.async_resolve(address_.host, address_.port, kNoThrow);
    if (rec) co_return std::nullopt;
    auto [cec, endpoint] = co_await stream.async_connect(endpoints, kNoThrow);
    if (cec) co_return std::nullopt;

    http::request<http::empty_body> request(http::verb::get, target, 11);
    // The Host header carries the text as given, with port and brackets, while the resolver gets
    // the split parts.
    request.set(http::field::host, host_text_);
    if (accept_json) request.set(http::field::accept, "application/json");
    request.keep_alive(false);
    auto [wec, written] = co_await http::async_write(stream, request, kNoThrow);
    if (wec) co_return std::nullopt;

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(limits_.max_http_body);
    // The header is read separately so that the status survives a failing body: the caller then
    // gets the status, an empty body and `body_complete` false.
    auto [hec, header_size] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
    if (hec) co_return std::nullopt;
    XplaneHttpAnswer answer;
    answer.status = static_cast<int>(parser.get().result_int());
    auto [bec, body_size] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (bec && bec != http::error::end_of_stream) {
      answer.body_complete = false;
    } else {
      answer.body = std::move(parser.get().body());
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return answer;
  }

  // On a null result the reader was never started and nothing has been put in `inbox`, not even
  // End, so the caller must not wait on it.
  asio::awaitable<std::unique_ptr<XplaneWebSocket>> open_websocket(
      std::string target, std::string first_text, std::shared_ptr<WsInbox> inbox) override {
    const auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    // Built on a strand because the reader, the pings and the final close all touch this stream
    // later, and Beast streams do not allow concurrent use.
    auto ws = std::make_shared<WsStream>(strand);
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    tcp_layer.expires_after(limits_.websocket_timeout);
    tcp::resolver resolver(executor);
    auto [rec, endpoints] = co_await resolver.async_resolve(address_.host, address_.port, kNoThrow);
    if (rec) co_return nullptr;
    auto [cec, endpoint] = co_await tcp_layer.async_connect(endpoints, kNoThrow);
    if (cec) co_return nullptr;

    ws->read_message_max(limits_.max_ws_message);
    // The plain opening handshake: no subprotocol and no headers beyond the standard ones.
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(http::field::user_agent); }));
    auto [hec] = co_await ws->async_handshake(host_text_, target, kNoThrow);
    if (hec) co_return nullptr;

    // Restarts the clock for the write. With the default 4000 ms, an opening that took 3000 ms
    // would otherwise leave only 1000 ms for sending.
    tcp_layer.expires_after(limits_.websocket_timeout);
    ws->text(true);
    // `first_text` is a by-value parameter, so it lives in the coroutine frame and the buffer
    // stays valid until the write completes.
    auto [wec, written] = co_await ws->async_write(asio::buffer(first_text), kNoThrow);
    if (wec) co_return nullptr;
    // From here on the session's own silence rule decides when X-Plane is gone.
    tcp_layer.expires_never();

    // Beast calls this from inside a read, so pings and pongs are reported only while the reader
    // is running. It is installed before the reader starts, and it copies `inbox` because the
    // original is moved into the reader below.
    ws->control_callback([inbox](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) inbox->push({WsIncoming::Kind::Ping, {}});
      if (kind == websocket::frame_type::pong) inbox->push({WsIncoming::Kind::Pong, {}});
    });
    spawn(strand, read_messages(ws, std::move(inbox)));
    co_return std::make_unique<BeastWebSocket>(std::move(ws));
  }

 private:
  // Must stay declared before `address_`, whose initialiser reads it.
  std::string host_text_;
  HostPort address_;
  XplaneTransportLimits limits_;
};

}  // namespace

std::unique_ptr<XplaneTransport> make_xplane_transport(std::string host,
                                                       XplaneTransportLimits limits) {
  return std::make_unique<BeastTransport>(std::move(host), limits);
}

}  // namespace tarnel
