// The kit's I/O: one io_context thread, Beast HTTP/1.1 and WebSocket, C++20 coroutines.
// Everything Beast/Asio of the server stays in this file.
#include "kit/server.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "kit/route_state.h"

namespace tarnel::standin {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using RoutePtr = std::shared_ptr<detail::RouteState>;
template <typename T>
using awaitable = asio::awaitable<T>;
// Completions come back as a tuple whose first element is the error code, so a dropped peer is an
// ordinary value to test and not an exception unwinding the coroutine.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Completion handler for the coroutines spawned here. The pointer is null after a normal end;
// otherwise the exception is rethrown only to print it, because nobody awaits these coroutines and
// nobody else would report it.
void report_failure(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    std::fprintf(stderr, "stand-in server: %s\n", x.what());
  } catch (...) {
    std::fprintf(stderr, "stand-in server: unknown failure\n");
  }
}

// One frame (or control action) waiting to go out on a WebSocket.
struct Outgoing {
  // abort and hang are carried out by WsConn::send() at once and never enter its queue; the other
  // kinds wait there for their turn.
  enum class Kind { text, binary, ping, close, abort, hang };
  Kind kind = Kind::text;
  // Payload of a text or binary frame, or the reason text of a close; a ping leaves it empty.
  std::string data;
  std::uint16_t code = 1000;
};

// The Beast side of one WebSocket session; lives on the I/O thread only.
class WsConn : public std::enable_shared_from_this<WsConn> {
 public:
  explicit WsConn(beast::tcp_stream&& stream) : ws(std::move(stream)) {}

  void send(Outgoing op) {
    if (ended || hung) return;
    // An abort overtakes everything queued. Closing the socket makes the session's pending read
    // fail, and run_websocket() then does the clean-up.
    if (op.kind == Outgoing::Kind::abort) {
      close_socket();
      return;
    }
    if (op.kind == Outgoing::Kind::hang) {
      // The pending read ends with an error; the session's reader sees `hung` and only
      // holds the connection from then on.
      hung = true;
      out.clear();
      beast::error_code ec;
      // Cancelling, unlike closing, ends the pending operations but leaves the TCP connection up,
      // which is what a frozen peer looks like from outside.
      beast::get_lowest_layer(ws).socket().cancel(ec);
      return;
    }
    if (close_queued) return;  // nothing may follow a close frame
    // The close still waits behind earlier frames: text, close, text sends the first two and drops
    // the third.
    if (op.kind == Outgoing::Kind::close) close_queued = true;
    out.push_back(std::move(op));
    if (!writing) {
      // Set here and not inside the loop, so that further sends before the loop first runs only
      // append to the queue. A WebSocket stream allows one write in flight, so there must never be
      // two loops.
      writing = true;
      // The shared pointer keeps this object alive while a write is suspended, even if the session
      // has let go of it.
      asio::co_spawn(ws.get_executor(), write_loop(shared_from_this()), report_failure);
    }
  }

  void close_socket() {
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  websocket::stream<beast::tcp_stream> ws;
  // Set by run_websocket() when its read loop is over; from then on send() ignores everything and
  // write_loop() takes no further frame.
  bool ended = false;
  bool hung = false;

 private:
  static awaitable<void> write_loop(std::shared_ptr<WsConn> self) {
    // Both conditions are tested again after each suspension: frames queued during a write are
    // picked up by this same loop, and a session that ended meanwhile stops it.
    while (!self->out.empty() && !self->ended) {
      // Moved into the coroutine frame because async_write does not copy its buffer: the bytes
      // must outlive the suspension, and a hang may clear the queue in the meantime.
      Outgoing op = std::move(self->out.front());
      self->out.pop_front();
      beast::error_code ec;
      switch (op.kind) {
        case Outgoing::Kind::text:
        case Outgoing::Kind::binary: {
          // The text/binary mode is a setting of the stream and sticks, so it is set again for
          // each message.
          self->ws.binary(op.kind == Outgoing::Kind::binary);
          std::size_t n = 0;
          std::tie(ec, n) = co_await self->ws.async_write(asio::buffer(op.data), use_tuple);
          break;
        }
        case Outgoing::Kind::ping:
          std::tie(ec) = co_await self->ws.async_ping({}, use_tuple);
          break;
        case Outgoing::Kind::close:
          // Completes only when the closing handshake is over, so it also waits for the client's
          // own close frame.
          std::tie(ec) = co_await self->ws.async_close(
              websocket::close_reason(static_cast<websocket::close_code>(op.code),
                                      beast::string_view(op.data)),
              use_tuple);
          break;
        case Outgoing::Kind::abort:
        case Outgoing::Kind::hang:
          break;
      }
      if (ec) break;
    }
    self->out.clear();
    // Nothing suspends between the last test of the queue and this line, and send() runs on the
    // same thread, so no frame can be queued in between and left without a loop.
    self->writing = false;
  }

  std::deque<Outgoing> out;
  bool writing = false;
  bool close_queued = false;
};

// The thread-safe face of a session handed to tests and callbacks.
class WsSession final : public WebSocketSession {
 public:
  WsSession(std::uint64_t id, Request request, asio::io_context* ioc)
      : id_(id),
        request_(std::move(request)),
        ioc_(ioc),
        sends_(std::in_place, asio::make_strand(*ioc)) {}

  std::uint64_t id() const override { return id_; }
  const Request& request() const override { return request_; }
  void send_text(std::string text) override { post({Outgoing::Kind::text, std::move(text)}); }
  void send_binary(std::string data) override { post({Outgoing::Kind::binary, std::move(data)}); }
  void send_ping() override { post({Outgoing::Kind::ping, {}}); }
  void close(std::uint16_t code, std::string reason) override {
    post({Outgoing::Kind::close, std::move(reason), code});
  }
  void abort() override { post({Outgoing::Kind::abort, {}}); }
  void hang() override { post({Outgoing::Kind::hang, {}}); }
  std::size_t pings_received() const override { return pings_.load(); }

  bool is_open() const override {
    std::lock_guard lock(mu_);
    return open_;
  }
  // Returns true at once if the session is already closed, false if it is still open when the time
  // is up.
  bool wait_closed(std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return !open_; });
  }
  std::optional<std::uint16_t> client_close_code() const override {
    std::lock_guard lock(mu_);
    return close_code_;
  }
  std::optional<WsMessage> next_message(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    // A close wakes the waiter too, so a test does not sit out the whole timeout on a dead
    // session.
    cv_.wait_for(lock, timeout, [&] { return !inbox_.empty() || !open_; });
    // The inbox is looked at before the open state matters: messages received before the close can
    // still be fetched after it. An empty result means time-out, or closed and drained.
    if (inbox_.empty()) return std::nullopt;
    WsMessage m = std::move(inbox_.front());
    inbox_.pop_front();
    return m;
  }

  // Server side.
  void count_ping() { ++pings_; }
  // Held weakly, so a test that keeps its session pointer for long does not keep the socket and
  // its stream alive.
  void attach(std::weak_ptr<WsConn> conn) {
    std::lock_guard lock(mu_);
    conn_ = std::move(conn);
  }
  void push_inbox(WsMessage m) {
    {
      std::lock_guard lock(mu_);
      inbox_.push_back(std::move(m));
    }
    cv_.notify_all();
  }
  void mark_closed(std::optional<std::uint16_t> code) {
    {
      std::lock_guard lock(mu_);
      // The first ending wins: a session already closed or detached keeps the close code it has.
      if (!open_) return;
      open_ = false;
      close_code_ = code;
    }
    cv_.notify_all();
  }
  // The io_context is going away: later sends are dropped.
  void detach() {
    {
      std::lock_guard lock(mu_);
      ioc_ = nullptr;
      sends_.reset();  // a strand must not outlive its io_context; this session may
      open_ = false;
    }
    cv_.notify_all();
  }

 private:
  void post(Outgoing op) {
    // The lock covers the test and the posting together; otherwise detach() could destroy the
    // strand between the two.
    std::lock_guard lock(mu_);
    if (!open_ || !ioc_) return;
    // Through a strand: it keeps the order of the calls. Posts to the io_context alone may
    // overtake each other (one from the I/O thread waits behind the handler that made it,
    // one from another thread does not), and a peer must see messages in the order sent.
    asio::post(*sends_, [conn = conn_, op = std::move(op)]() mutable {
      // If the connection is gone by the time this runs on the I/O thread, the frame is silently
      // dropped.
      if (auto c = conn.lock()) c->send(std::move(op));
    });
  }

  const std::uint64_t id_;
  const Request request_;
  // Guards the mutable members below except the atomic ping counter; id_ and request_ are const
  // and are read without it.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  asio::io_context* ioc_;
  std::optional<asio::strand<asio::io_context::executor_type>> sends_;
  std::weak_ptr<WsConn> conn_;
  bool open_ = true;
  std::optional<std::uint16_t> close_code_;
  std::deque<WsMessage> inbox_;
  std::atomic<std::size_t> pings_{0};
};

// One accepted TCP connection; lives on the I/O thread only.
struct Conn {
  Conn(std::uint64_t id_, tcp::socket socket)
      : id(id_), stream(std::move(socket)), timer(stream.get_executor()) {}

  void shutdown() {
    // Wakes a send_reply() that is sitting out a reply delay; without this the coroutine would
    // last until the delay ran out and hold up stop().
    timer.cancel();
    if (ws) {
      // After an upgrade the socket lives in the WebSocket stream and `stream` is only a
      // moved-from shell, so the close has to go through `ws`.
      ws->close_socket();
    } else {
      beast::error_code ec;
      stream.socket().close(ec);
    }
  }

  const std::uint64_t id;
  beast::tcp_stream stream;  // moved into `ws` on upgrade
  asio::steady_timer timer;
  std::shared_ptr<WsConn> ws;
};

Request to_request(const http::request<http::string_body>& raw) {
  Request r;
  r.method = std::string(raw.method_string());
  r.target = std::string(raw.target());
  // For "/a?x=1" q is 2, giving the path "/a" and the query text "x=1". Without a '?' q is npos,
  // substr() takes the whole target and the query stays empty.
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos)
    r.query = detail::parse_query(std::string_view(r.target).substr(q + 1));
  // Iterating over the fields, rather than looking names up, keeps repeated headers as separate
  // entries.
  for (const auto& field : raw) {
    r.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  r.body = raw.body();
  // Taken once the body has been read completely, so a slow upload is stamped at its end.
  r.received_at = std::chrono::steady_clock::now();
  return r;
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions o) : options(o) {}

  ServerOptions options;
  // Optional so that stop() can destroy it while the rest of Impl, such as the log and the
  // sessions, stays readable.
  std::optional<asio::io_context> ioc{std::in_place, 1};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  // Fulfilled when the I/O thread leaves run(). It gives stop() something to wait on with a limit,
  // which joining a std::thread cannot do.
  std::promise<void> finished;
  std::atomic<bool> started{false};
  // Also set by a start() that failed, while `stopping` is set only when there is a running I/O
  // thread to wind down.
  std::atomic<bool> stopped{false};
  std::atomic<bool> stopping{false};
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> half_open{false};
  std::atomic<std::size_t> open_conns{0};

  // Guards the routes, the not-found handler, the request log, the sessions and their two
  // counters. The condition variable signals a new log entry or a new session.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<RoutePtr> routes;
  Handler not_found;
  std::vector<Request> log;
  std::uint64_t request_seq = 0;
  std::vector<std::shared_ptr<WsSession>> sessions;
  std::uint64_t session_seq = 0;

  // I/O thread only.
  std::map<std::uint64_t, std::shared_ptr<Conn>> conns;
  std::uint64_t conn_seq = 0;

  Route add_route(std::string method, std::string pattern, bool websocket, Handler handler,
                  std::optional<Reply> fixed, std::optional<WebSocketOptions> ws_options) {
    std::lock_guard lock(mu);
    RoutePtr route;
    for (const auto& r : routes) {
      // The websocket flag is part of the key, so a GET route and a WebSocket endpoint can share
      // one pattern.
      if (r->websocket == websocket && r->method == method && r->pattern == pattern) route = r;
    }
    if (!route) {
      route =
          std::make_shared<detail::RouteState>(std::move(method), std::move(pattern), websocket);
      routes.push_back(route);
    }
    // Taken while `mu` is held; code that needs both locks must take them in this order or risk a
    // deadlock.
    std::lock_guard route_lock(route->mu);
    // Handler and fixed reply are both overwritten, so registering one form clears the other left
    // from an earlier registration.
    route->handler = std::move(handler);
    route->fixed = std::move(fixed);
    if (ws_options) route->ws_options = std::move(*ws_options);
    return Route(route);
  }

  RoutePtr match(std::string_view method, std::string_view path, bool websocket,
                 std::vector<std::string>& params) const {
    std::lock_guard lock(mu);
    for (const bool exact : {true, false}) {
      for (const auto& r : routes) {
        if (r->websocket != websocket || r->exact != exact || !r->method_matches(method)) continue;
        if (r->matches(path, params)) return r;
      }
    }
    return nullptr;
  }

  Request& log_request(Request& r) {
    {
      std::lock_guard lock(mu);
      // Numbered and appended under one lock, so log order and seq order agree. The number is also
      // written to the caller's request, so the handler sees it.
      r.seq = ++request_seq;
      log.push_back(r);
    }
    cv.notify_all();
    return r;
  }

  Reply answer_not_found(const Request& r) const {
    Handler h;
    {
      std::lock_guard lock(mu);
      // Copied so that it runs without the lock: a handler may call Server members that take `mu`,
      // which is not recursive.
      h = not_found;
    }
    if (!h) return Reply::text(404, "Not Found\n");
    try {
      return h(r);
    } catch (const std::exception& e) {
      return Reply::text(500, std::string("handler failed: ") + e.what() + "\n");
    }
  }

  // Reads and drops whatever the peer sends until it goes away or the server stops.
  static awaitable<void> hold_socket(tcp::socket& socket) {
    char scrap[1024];
    for (;;) {
      // A read is kept pending because that is how the end of the connection is noticed, whether
      // the peer leaves or shutdown() closes the socket.
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(scrap), use_tuple);
      if (ec) co_return;
    }
  }
  static awaitable<void> hold(Conn& c) { co_await hold_socket(c.stream.socket()); }

  // Returns true when the connection should read the next request.
  awaitable<bool> send_reply(Conn& c, const Reply& reply, unsigned version, bool keep_alive) {
    if (reply.delay.count() > 0) {
      c.timer.expires_after(reply.delay);
      auto [ec] = co_await c.timer.async_wait(use_tuple);
      // The error means shutdown() cancelled the timer. The flag covers a timer that had already
      // expired, which a cancel no longer turns into an error.
      if (ec || stopping) co_return false;
    }
    if (reply.action == Reply::Action::close_connection) {
      beast::error_code ec;
      c.stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      c.stream.socket().close(ec);
      co_return false;
    }
    if (reply.action == Reply::Action::never_answer) {
      co_await hold(c);
      co_return false;
    }
    http::response<http::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(reply.status));
    // insert() appends, so a reply with two Set-Cookie headers sends both; set() would keep only
    // the last.
    for (const auto& [name, value] : reply.headers.items()) res.insert(name, value);
    // HTTP gives 1xx, 204 and 304 responses no body; 101 / 100 == 1 shows how the first range is
    // caught. For these the reply's body is ignored.
    const bool bodiless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
    if (!bodiless) {
      res.body() = reply.body;
      // Comes after the headers are copied, so it replaces any Content-Length the reply carried.
      res.content_length(reply.body.size());
    }
    const auto connection = reply.headers.get("connection");
    // Either side can end the connection: the request by not asking for keep-alive, or the reply
    // by carrying its own "Connection: close".
    const bool close = !keep_alive || (connection && detail::iequals(*connection, "close"));
    res.keep_alive(!close);
    auto [ec, n] = co_await http::async_write(c.stream, res, use_tuple);
    if (ec) co_return false;
    if (close) {
      beast::error_code ignored;
      c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return false;
    }
    co_return true;
  }

  awaitable<void> run_websocket(std::shared_ptr<Conn> c, WebSocketOptions opts, Request req,
                                http::request<http::string_body> raw) {
    // From here c->stream is hollow. `ws` is set before anything suspends, so a shutdown() on this
    // thread always finds the live socket.
    auto wc = std::make_shared<WsConn>(std::move(c->stream));
    c->ws = wc;
    // No idle time-out and no keep-alive pings: silence is something tests script on purpose.
    wc->ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                      websocket::stream_base::none(), false});
    wc->ws.read_message_max(opts.max_message_size);
    // Each frame leaves as it is sent: held back by Nagle's rule, a small frame right behind
    // another (a ping behind a message) waits for the first one's acknowledgement, which the
    // client delays, and a test that waits for the pong waits tens of milliseconds for it.
    beast::error_code nodelay_ec;
    beast::get_lowest_layer(wc->ws).socket().set_option(tcp::no_delay(true), nodelay_ec);
    // Takes the request already parsed, since serve() has consumed its bytes from the socket. On
    // failure no session exists yet and no callback runs.
    auto [accept_ec] = co_await wc->ws.async_accept(raw, use_tuple);
    if (accept_ec) co_return;

    std::shared_ptr<WsSession> session;
    {
      std::lock_guard lock(mu);
      session = std::make_shared<WsSession>(++session_seq, std::move(req), &*ioc);
    }
    // Attached before on_open, so that the callback can already send.
    session->attach(wc);
    const SessionPtr as_public = session;
    // A throwing callback is reported and the session carries on.
    auto guarded = [](const char* what, auto&& call) {
      try {
        call();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "stand-in WebSocket %s callback threw: %s\n", what, e.what());
      }
    };
    // The callback owns the session and the stream owns the callback; there is no ownership cycle
    // because the session refers back to the connection only weakly. It is invoked from within
    // reads, so pings count only while the loop below is reading.
    wc->ws.control_callback([session, as_public, on_pong = opts.on_pong, guarded](
                                websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) session->count_ping();
      if (kind == websocket::frame_type::pong && on_pong)
        guarded("pong", [&] { on_pong(as_public); });
    });
    if (opts.on_open) guarded("open", [&] { opts.on_open(as_public); });
    // Published only now, so whoever waits for the session sees on_open done.
    {
      std::lock_guard lock(mu);
      sessions.push_back(session);
    }
    cv.notify_all();

    std::optional<std::uint16_t> close_code;
    beast::flat_buffer buffer;
    for (;;) {
      if (wc->hung) {
        // Reads below the WebSocket layer, so frames are discarded unparsed and pings get no pong.
        co_await hold_socket(beast::get_lowest_layer(wc->ws).socket());
        break;
      }
      auto [ec, n] = co_await wc->ws.async_read(buffer, use_tuple);
      // This error is the cancel made by a hang: go round and hold the socket. While stopping, the
      // socket is closed, so the loop ends instead.
      if (ec && wc->hung && !stopping) continue;
      if (ec) {
        // Only a finished close handshake yields a code; an abort or a dropped connection leaves
        // it empty.
        if (ec == websocket::error::closed) close_code = wc->ws.reason().code;
        break;
      }
      WsMessage m{!wc->ws.got_text(), beast::buffers_to_string(buffer.data())};
      // async_read appends to the buffer, so without this "ab" followed by "cd" would arrive as
      // "ab" and then "abcd".
      buffer.consume(buffer.size());
      if (opts.on_message) {
        guarded("message", [&] { opts.on_message(as_public, std::move(m)); });
      } else {
        session->push_inbox(std::move(m));
      }
    }
    // The order matters: sends stop first, then the socket closes, then waiters are woken, and
    // on_close runs last so that it finds is_open() false.
    wc->ended = true;
    wc->close_socket();
    session->mark_closed(close_code);
    if (opts.on_close) guarded("close", [&] { opts.on_close(as_public); });
  }

  awaitable<void> serve(std::shared_ptr<Conn> c) {
    struct Untrack {
      Impl& d;
      std::uint64_t id;
      // A destructor, so the connection is untracked on each co_return below and on an exception
      // as well.
      ~Untrack() {
        d.conns.erase(id);
        --d.open_conns;
      }
    } untrack{*this, c->id};

    // Looked at once per connection: switching the mode later neither releases a held connection
    // nor freezes one already being served.
    if (half_open) {
      co_await hold(*c);
      co_return;
    }
    // Outlives the single request: bytes read past the end of one request are the start of the
    // next.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles one message only, hence a new one per request with its limits set again.
      http::request_parser<http::string_body> parser;
      parser.header_limit(64 * 1024);
      parser.body_limit(options.max_request_body);
      // The header is read on its own so that an Expect header can be answered before waiting for
      // the body.
      auto [ec, n] = co_await http::async_read_header(c->stream, buffer, parser, use_tuple);
      if (!ec && !parser.is_done()) {
        // A client that asked to be told before sending its body (curl does for big bodies)
        // would otherwise wait a second for nothing.
        const auto expect = parser.get()[http::field::expect];
        if (detail::iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
          http::response<http::empty_body> go_on(http::status::continue_, parser.get().version());
          std::tie(ec, n) = co_await http::async_write(c->stream, go_on, use_tuple);
        }
        if (!ec) std::tie(ec, n) = co_await http::async_read(c->stream, buffer, parser, use_tuple);
      }
      if (ec == http::error::body_limit) {
        // The connection is not kept, because the unread rest of the body would be taken for the
        // next request. 11 means HTTP/1.1.
        co_await send_reply(*c, Reply::text(413, "Payload Too Large\n"), 11, false);
        co_return;
      }
      // Comparing categories separates malformed HTTP from socket errors. The two excluded codes
      // mean the peer left between or within requests, so there is nobody to answer.
      if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        co_await send_reply(*c, Reply::text(400, "Bad Request\n"), 11, false);
        co_return;
      }
      if (ec) co_return;

      const auto& raw = parser.get();
      Request req = to_request(raw);
      req.websocket_upgrade = websocket::is_upgrade(raw);
      std::vector<std::string> params;
      RoutePtr route;
      // An upgrade request that no WebSocket endpoint matches is looked up again below and
      // answered like a plain request.
      if (req.websocket_upgrade) route = match(req.method, req.path, true, params);
      const bool websocket_route = route != nullptr;
      if (!route) route = match(req.method, req.path, false, params);
      req.path_params = std::move(params);
      // Counted before it is logged, so a test woken by wait_for_requests() already sees this
      // request in Route::calls().
      if (route) route->count_call();
      log_request(req);

      if (websocket_route) {
        auto opts = route->options();
        // The first refusal found wins: a queued reply, then a stalled handshake, then `check`,
        // which is not called if one of the others applies.
        auto refusal = route->take_queued();
        if (!refusal && opts.stall_handshake) refusal = Reply::never_answer();
        if (!refusal && opts.check) {
          try {
            refusal = opts.check(req);
          } catch (const std::exception& e) {
            refusal = Reply::text(500, std::string("handler failed: ") + e.what() + "\n");
          }
        }
        if (refusal) {
          co_await send_reply(*c, *refusal, raw.version(), false);
          co_return;
        }
        // release() moves the message out of the parser, so `raw` must not be used after this. The
        // connection never returns to HTTP.
        co_await run_websocket(c, std::move(opts), std::move(req), parser.release());
        co_return;
      }

      const Reply reply = route ? route->answer(req) : answer_not_found(req);
      if (!co_await send_reply(*c, reply, raw.version(), raw.keep_alive())) co_return;
    }
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(use_tuple);
      // stop() closes the acceptor, which ends the pending accept; this test tells that apart from
      // a passing failure that should be retried.
      if (stopping || !acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors or similar: give the system a moment instead of spinning.
        asio::steady_timer pause(*ioc, std::chrono::milliseconds(20));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      auto c = std::make_shared<Conn>(++conn_seq, std::move(socket));
      // Registered before serve() is spawned, so stop() can reach the connection from its first
      // moment.
      conns.emplace(c->id, c);
      ++open_conns;
      asio::co_spawn(*ioc, serve(std::move(c)), report_failure);
    }
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(options)) {}

Server::~Server() {
  stop();
}

std::uint16_t Server::start() {
  auto& d = *impl_;
  // The flag is never reset, so a failed start uses up the object too.
  if (d.started.exchange(true)) throw std::runtime_error("stand-in server: started twice");
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), d.options.port);
  beast::error_code ec;
  d.acceptor.emplace(*d.ioc);
  d.acceptor->open(endpoint.protocol(), ec);
  // Lets a fixed port be bound again soon after an earlier run, while its old connections are
  // still in TIME_WAIT. Each step runs only if the one before succeeded, so the message below
  // names the first error.
  if (!ec) d.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) d.acceptor->bind(endpoint, ec);
  if (!ec) d.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    d.acceptor.reset();
    // Makes running() report false and a later stop() return at once.
    d.stopped = true;
    throw std::runtime_error("stand-in server: cannot listen on 127.0.0.1:" +
                             std::to_string(d.options.port) + ": " + ec.message());
  }
  // Read back from the socket because with port 0 the system chooses the number.
  d.port = d.acceptor->local_endpoint().port();
  // Queued before the thread exists: run() returns as soon as it has no work, so the accept loop
  // has to be there first.
  asio::co_spawn(*d.ioc, d.accept_loop(), report_failure);
  d.thread = std::thread([&d] {
    for (;;) {
      // An exception that leaves a handler also leaves run(); the loop enters it again so that the
      // other connections go on being served.
      try {
        d.ioc->run();
        break;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "stand-in server: %s\n", e.what());
      }
    }
    d.finished.set_value();
  });
  return d.port;
}

void Server::stop() {
  auto& d = *impl_;
  if (d.stopped.exchange(true)) return;
  if (!d.thread.joinable()) return;
  // Set before the sockets are closed, so coroutines woken by the closing see it and do not retry.
  d.stopping = true;
  // Acceptor and sockets belong to the I/O thread, so they are closed there and not from the
  // calling thread.
  asio::post(*d.ioc, [&d] {
    beast::error_code ec;
    d.acceptor->close(ec);
    // Closing only queues the completions; the coroutines erase their entries from `conns` later,
    // not during this iteration.
    for (auto& [id, c] : d.conns) c->shutdown();
  });
  // Closing every socket ends every coroutine and run() returns; the bound only guards
  // against a handler that never returns.
  if (d.finished.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "stand-in server: connections did not end, forcing stop\n");
    // run() returns once the handler now executing does, so the join below still waits for that
    // one.
    d.ioc->stop();
  }
  d.thread.join();
  std::vector<std::shared_ptr<WsSession>> sessions;
  {
    std::lock_guard lock(d.mu);
    sessions = d.sessions;
  }
  // Must precede the reset of the io_context: sessions held by tests live on, and their strands
  // may not.
  for (auto& s : sessions) s->detach();
  d.conns.clear();
  d.acceptor.reset();
  d.ioc.reset();  // destroys any coroutine still suspended (forced stop only)
}

bool Server::running() const {
  return impl_->started && !impl_->stopped;
}

std::uint16_t Server::port() const {
  return impl_->port;
}

std::string Server::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::string Server::ws_url(std::string_view path) const {
  return "ws://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

Route Server::route(std::string method, std::string pattern, Handler handler) {
  return impl_->add_route(std::move(method), std::move(pattern), false, std::move(handler),
                          std::nullopt, std::nullopt);
}

Route Server::route(std::string method, std::string pattern, Reply reply) {
  return impl_->add_route(std::move(method), std::move(pattern), false, nullptr, std::move(reply),
                          std::nullopt);
}

Route Server::websocket(std::string pattern, WebSocketOptions options) {
  return impl_->add_route("GET", std::move(pattern), true, nullptr, std::nullopt,
                          std::move(options));
}

void Server::set_not_found(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->not_found = std::move(handler);
}

void Server::set_half_open(bool on) {
  impl_->half_open = on;
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(impl_->mu);
  // A copy, so the caller can examine it while further requests arrive.
  return impl_->log;
}

std::size_t Server::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log.size();
}

bool Server::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

void Server::clear_requests() {
  std::lock_guard lock(impl_->mu);
  // Sequence numbers run on, but waiting counts log entries: after a clear, wait_for_requests(1)
  // waits for a new request.
  impl_->log.clear();
}

std::vector<SessionPtr> Server::sessions() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->sessions.begin(), impl_->sessions.end()};
}

SessionPtr Server::wait_for_session(std::size_t n, std::chrono::milliseconds timeout) const {
  // Positions are 1-based; 0 would pass the wait below and then index before the first element.
  if (n == 0) return nullptr;
  std::unique_lock lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, timeout, [&] { return impl_->sessions.size() >= n; })) {
    return nullptr;
  }
  // Sessions are never removed from the list, so the n-th stays the n-th even after it has closed.
  return impl_->sessions[n - 1];
}

std::size_t Server::open_connections() const {
  return impl_->open_conns;
}

}  // namespace tarnel::standin
