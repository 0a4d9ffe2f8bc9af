// Blocking test clients: every step is an asynchronous Beast operation run on a private
// io_context up to a deadline, so a silent server shows up as a time-out, never a hang.
#include "kit/test_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>

namespace tarnel::standin {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Runs `ioc` until `done` or `deadline`. On time-out calls `abort` (which must make the pending
// operation finish) and drains it; returns false then.
template <typename Abort>
bool run_until(asio::io_context& ioc, const bool& done, Clock::time_point deadline, Abort abort) {
  // An earlier run that ended for lack of work leaves the context stopped, and run_one_for would
  // then return 0 at once.
  ioc.restart();
  while (!done) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // A return of 0 means either that time ran out or that no work is left; stopped() tells the
    // second case apart. One operation may take several handlers, hence the loop on `done`.
    if (ioc.run_one_for(deadline - now) == 0 && ioc.stopped()) break;
  }
  if (done) return true;
  // The pending handler writes to the caller's locals by reference, so it has to run to its end
  // before this returns and those locals go away.
  abort();
  ioc.restart();
  ioc.run();
  return false;
}

// Gathers the forms in which a peer's hang-up surfaces from the socket, HTTP and WebSocket layers;
// partial_message means the stream ended in the middle of a message.
bool is_closed_error(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == websocket::error::closed;
}

// Connects `socket` to 127.0.0.1:port; fills `outcome`/`error` on failure.
bool tcp_connect(asio::io_context& ioc, tcp::socket& socket, std::uint16_t port,
                 Clock::time_point deadline, ClientOutcome& outcome, std::string& error) {
  bool done = false;
  beast::error_code ec;
  socket.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                       [&](beast::error_code e) {
                         ec = e;
                         done = true;
                       });
  if (!run_until(ioc, done, deadline, [&] { socket.close(ec); })) {
    outcome = ClientOutcome::timed_out;
    error = "connect timed out";
    return false;
  }
  // A refused connection is `failed`, not `closed`, since there was no connection to close.
  if (ec) {
    outcome = ClientOutcome::failed;
    error = "connect: " + ec.message();
    return false;
  }
  return true;
}

// One WebSocket connection whose calls share an io_context. No operation stays pending between
// calls: each completes or is aborted and drained. The context runs only inside calls, so a
// server's ping is answered only while one such as read() is running.
class WsClient final : public TestWsClient {
 public:
  bool send_text(const std::string& text) override { return send(text, false); }
  bool send_binary(const std::string& data) override { return send(data, true); }

  WsRead read(std::chrono::milliseconds timeout) override {
    WsRead out;
    // The outcome keeps its default, `failed`.
    if (spent_) {
      out.error = "client spent by an earlier time-out or error";
      return out;
    }
    bool done = false;
    beast::error_code ec;
    // async_read appends to the buffer, so the previous message has to be dropped first.
    buffer_.consume(buffer_.size());
    ws_.async_read(buffer_, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    // A time-out closes the socket, perhaps halfway through a frame, so the stream can't be
    // resumed and later calls are refused.
    if (!run_until(ioc_, done, Clock::now() + timeout, [&] { abort(); })) {
      spent_ = true;
      out.outcome = ClientOutcome::timed_out;
      return out;
    }
    if (ec) {
      spent_ = true;
      out.error = ec.message();
      // Only a close frame supplies a code; a bare end of stream also counts as closed but leaves
      // close_code at 0.
      if (ec == websocket::error::closed) {
        out.outcome = ClientOutcome::closed;
        out.close_code = ws_.reason().code;
      } else {
        out.outcome = is_closed_error(ec) ? ClientOutcome::closed : ClientOutcome::failed;
      }
      return out;
    }
    out.outcome = ClientOutcome::ok;
    out.message.binary = !ws_.got_text();
    out.message.data = beast::buffers_to_string(buffer_.data());
    return out;
  }

  bool close(std::uint16_t code, std::chrono::milliseconds timeout) override {
    if (spent_) return false;
    // Set before the handshake, so whatever its result, later sends, reads and closes are refused.
    spent_ = true;
    bool done = false;
    beast::error_code ec;
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)),
                    [&](beast::error_code e) {
                      ec = e;
                      done = true;
                    });
    return run_until(ioc_, done, Clock::now() + timeout, [&] { abort(); }) && !ec;
  }

  // Drops the TCP connection without sending a close frame; call close() first for an orderly end.
  ~WsClient() override { abort(); }

  // Declared before ws_, which is built on it and must be destroyed first.
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};

 private:
  bool send(const std::string& data, bool binary) {
    if (spent_) return false;
    bool done = false;
    beast::error_code ec;
    ws_.binary(binary);
    // asio::buffer only refers to `data`; that holds because run_until returns only after this
    // handler has run.
    ws_.async_write(asio::buffer(data), [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    // The limit matters when the peer stops reading and the socket buffers fill up.
    if (!run_until(ioc_, done, Clock::now() + std::chrono::seconds(10), [&] { abort(); }) || ec) {
      spent_ = true;
      return false;
    }
    return true;
  }

  // Closing the socket makes a pending operation finish with an error, which run_until relies on.
  // The error_code overload keeps this from throwing, also in the destructor.
  void abort() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
  }

  beast::flat_buffer buffer_;
  bool spent_ = false;
};

}  // namespace

ClientResult http_request(std::uint16_t port, const ClientRequest& request,
                          std::chrono::milliseconds timeout) {
  ClientResult result;
  // One deadline covers connect, write and all reads, so the stages together share `timeout`.
  const auto deadline = Clock::now() + timeout;
  asio::io_context ioc;
  tcp::socket socket(ioc);
  if (!tcp_connect(ioc, socket, port, deadline, result.outcome, result.error)) return result;
  auto abort = [&] {
    beast::error_code ignored;
    socket.close(ignored);
  };

  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(request.target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // insert keeps repeated names as separate fields, whereas set would replace the earlier one.
  for (const auto& [name, value] : request.headers.items()) req.insert(name, value);
  req.body() = request.body;
  // Derives the length header from the body. A GET without a body skips this and carries only the
  // headers given.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    req.prepare_payload();
  }

  bool done = false;
  beast::error_code ec;
  http::async_write(socket, req, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!run_until(ioc, done, deadline, abort)) {
    result.outcome = ClientOutcome::timed_out;
    result.error = "write timed out";
    return result;
  }
  if (ec) {
    result.outcome = is_closed_error(ec) ? ClientOutcome::closed : ClientOutcome::failed;
    result.error = "write: " + ec.message();
    return result;
  }

  // Lives outside the loop because a read may already have taken in bytes of the next response.
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  do {  // interim answers ("100 Continue") precede the real one
    // A parser handles a single message, so each answer needs a new one. Status 103 gives 103 /
    // 100 = 1 and reads again; 200 gives 2 and ends the loop.
    parser.emplace();
    // Raises Beast's default limit to 2^32 bytes (4 GiB), so large answers don't fail.
    parser->body_limit(std::uint64_t{1} << 32);
    // An answer to HEAD may announce a Content-Length with no body after it; without skip the read
    // would wait for those bytes.
    if (request.method == "HEAD") parser->skip(true);
    done = false;
    http::async_read(socket, buffer, *parser, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!run_until(ioc, done, deadline, abort)) {
      result.outcome = ClientOutcome::timed_out;
      result.error = "no answer within the time-out";
      return result;
    }
    if (ec) {
      result.outcome = is_closed_error(ec) ? ClientOutcome::closed : ClientOutcome::failed;
      result.error = "read: " + ec.message();
      return result;
    }
  } while (parser->get().result_int() / 100 == 1);
  const auto& res = parser->get();
  // Any final status counts as ok, 404 and 500 included; the outcome tells only that a whole
  // answer came.
  result.outcome = ClientOutcome::ok;
  result.response.status = static_cast<int>(res.result_int());
  for (const auto& field : res) {
    result.response.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  result.response.body = res.body();
  return result;
}

TestWsClient::Connect TestWsClient::connect(std::uint16_t port, const std::string& target,
                                            const Headers& headers,
                                            std::chrono::milliseconds timeout) {
  Connect out;
  const auto deadline = Clock::now() + timeout;
  // Early returns destroy this client, which closes its socket, and leave out.client null.
  auto client = std::make_unique<WsClient>();
  if (!tcp_connect(client->ioc_, client->ws_.next_layer(), port, deadline, out.outcome,
                   out.error)) {
    return out;
  }
  // The stream stores the decorator, so `headers` is captured by value. With set, the last of
  // several equal names wins.
  client->ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers.items()) req.set(name, value);
  }));
  websocket::response_type res;
  bool done = false;
  beast::error_code ec;
  client->ws_.async_handshake(res, "127.0.0.1:" + std::to_string(port), target,
                              [&](beast::error_code e) {
                                ec = e;
                                done = true;
                              });
  if (!run_until(client->ioc_, done, deadline, [&] {
        beast::error_code ignored;
        client->ws_.next_layer().close(ignored);
      })) {
    out.outcome = ClientOutcome::timed_out;
    out.error = "handshake timed out";
    return out;
  }
  // `res` holds a real answer only after an upgrade (101) or a refusal such as 404. On other
  // errors a default response would read as 200, so the status stays 0.
  if (!ec || ec == websocket::error::upgrade_declined) {
    out.status = static_cast<int>(res.result_int());
  }
  if (ec) {
    // A declined upgrade ends up as `failed`, with the status set above to tell it from a
    // transport error.
    out.outcome = is_closed_error(ec) ? ClientOutcome::closed : ClientOutcome::failed;
    out.error = "handshake: " + ec.message();
    return out;
  }
  out.outcome = ClientOutcome::ok;
  out.client = std::move(client);
  return out;
}

}  // namespace tarnel::standin
