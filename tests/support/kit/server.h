// A small HTTP/1.1 + WebSocket server on 127.0.0.1 for standing in for outside systems in
// tests and in hand-run executables. No Beast/Asio here: tests that use the kit compile fast.
//
// Usage:
//
//   tarnel::standin::Server server;                    // or Server({.port = 8086})
//   auto me = server.route("GET", "/api/acars/v1/me",
//                          tarnel::standin::Reply::json(200, R"({"name":"Ann"})"));
//   me.fail_once(tarnel::standin::Reply::json(401, R"({"error":"expired"})"));
//   server.route("GET", "/api/v2/datarefs/*/value", [](const tarnel::standin::Request& r) {
//     return tarnel::standin::Reply::json(200, "{\"data\":" + r.path_params[0] + "}");
//   });
//   server.websocket("/api/v2", {.on_message = [](const auto& session, auto message) {
//     session->send_text(message.data);              // echo
//   }});
//   server.start();                                   // binds 127.0.0.1, port 0 = a free port
//   client.set_base_url(server.base_url());           // "http://127.0.0.1:PORT"
//   ...
//   ASSERT_TRUE(server.wait_for_requests(2, std::chrono::seconds(5)));
//   EXPECT_EQ(server.requests()[1].headers.get("authorization"), "Bearer t");
//   EXPECT_EQ(me.calls(), 2u);
//
// Threading: the server runs one I/O thread of its own. Handlers and WebSocket callbacks run on
// that thread, one at a time, and must not block (use Reply::delay to answer late). Every public
// member of Server, Route and WebSocketSession may be called from any thread, including from
// inside a handler. stop() (and the destructor) ends every connection and joins the thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::standin {

// HTTP header fields in arrival order; names compare case-insensitively.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> fields);

  // Appends a field, keeping earlier fields of the same name.
  void add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first field of that name.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& items() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Decoded query parameters ("%XX" and "+" decoded in names and values); a name given several
// times ("filter[name]=a&filter[name]=b") keeps every value in order.
using QueryMap = std::multimap<std::string, std::string, std::less<>>;

// One request as the server received it; also the entry type of the request log.
struct Request {
  std::uint64_t seq = 0;  // 1-based order of arrival at this server
  std::string method;     // "GET", "POST", ...
  std::string target;     // as sent: "/api/v2/datarefs?filter%5Bname%5D=a"
  std::string path;       // target before '?', not decoded
  QueryMap query;
  Headers headers;
  std::string body;
  // What the route's '*' segments matched, in order, then (if the pattern ends in "**") the rest
  // of the path. Empty for exact routes and for requests no route matched.
  std::vector<std::string> path_params;
  bool websocket_upgrade = false;
  std::chrono::steady_clock::time_point received_at;

  std::optional<std::string> query_value(std::string_view name) const;  // first value
  std::vector<std::string> query_values(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const { return headers.get(name); }
};

// The server's answer to one request.
struct Reply {
  enum class Action {
    answer,            // send status, headers and body (after `delay`)
    close_connection,  // close the TCP connection without answering (after `delay`)
    never_answer,      // keep the connection open and never answer (client time-out tests)
  };

  int status = 200;
  Headers headers;  // Content-Length is always set by the server
  std::string body;
  std::chrono::milliseconds delay{0};
  Action action = Action::answer;

  static Reply json(int status, std::string body);  // Content-Type: application/json
  static Reply text(int status, std::string body);  // text/plain; charset=utf-8
  static Reply html(int status, std::string body);  // text/html; charset=utf-8
  static Reply empty(int status);                   // no body, no Content-Type
  static Reply close_connection();
  static Reply never_answer();

  Reply with_header(std::string name, std::string value) &&;
  Reply with_delay(std::chrono::milliseconds d) &&;
};

using Handler = std::function<Reply(const Request&)>;

namespace detail {
struct RouteState;
}

// Handle to one registered route (HTTP route or WebSocket endpoint); cheap to copy, and stays
// valid after the server stops.
//
// Each call to the route takes the next queued reply, if any; otherwise the route's handler
// (or fixed reply) answers. On a WebSocket endpoint a queued reply answers the upgrade request
// instead of accepting it (refusal, close or never_answer).
class Route {
 public:
  Route() = default;

  void enqueue(Reply reply);
  // Same as enqueue(): the next call gets `failure`, later calls the normal answer.
  void fail_once(Reply failure);
  void clear_queue();
  std::size_t queued() const;

  void set_handler(Handler handler);
  void set_reply(Reply reply);

  // Requests this route has received (queued, handled, refused or upgraded alike).
  std::size_t calls() const;
  void reset_calls();

  const std::string& method() const;
  const std::string& pattern() const;
  bool valid() const { return state_ != nullptr; }

 private:
  friend class Server;
  explicit Route(std::shared_ptr<detail::RouteState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::RouteState> state_;
};

struct WsMessage {
  bool binary = false;
  std::string data;

  friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

// One accepted WebSocket connection. Sends may come from any thread; frames go out in call
// order, one write in flight at a time.
class WebSocketSession {
 public:
  virtual ~WebSocketSession() = default;

  virtual std::uint64_t id() const = 0;        // 1-based, per server
  virtual const Request& request() const = 0;  // the upgrade request
  virtual void send_text(std::string text) = 0;
  virtual void send_binary(std::string data) = 0;
  virtual void send_ping() = 0;
  // Sends a close frame and ends the session once the client answers it (or drops).
  virtual void close(std::uint16_t code = 1000, std::string reason = {}) = 0;
  // Drops the TCP connection without a close frame (the client sees an abnormal end).
  virtual void abort() = 0;
  // Stops reading and sending for good while the TCP connection stays open, as a peer whose
  // process froze: pings go unanswered, queued frames are dropped.
  virtual void hang() = 0;
  // Ping frames received from the client (each answered with a pong unless hung).
  virtual std::size_t pings_received() const = 0;
  virtual bool is_open() const = 0;
  virtual bool wait_closed(std::chrono::milliseconds timeout) const = 0;
  // The close code the client sent, once it closed the session.
  virtual std::optional<std::uint16_t> client_close_code() const = 0;

  // Messages received while the endpoint has no on_message callback, oldest first.
  virtual std::optional<WsMessage> next_message(std::chrono::milliseconds timeout) = 0;
};

using SessionPtr = std::shared_ptr<WebSocketSession>;

struct WebSocketOptions {
  // Largest message accepted from the client; a bigger one closes the session (1009).
  std::size_t max_message_size = 16 * 1024 * 1024;
  // Read the upgrade request, log it, never answer it.
  bool stall_handshake = false;
  // Looks at the upgrade request; returning a Reply refuses the upgrade with it (e.g. 403).
  std::function<std::optional<Reply>(const Request&)> check;
  std::function<void(const SessionPtr&)> on_open;
  // Without it, received messages queue in the session (WebSocketSession::next_message).
  std::function<void(const SessionPtr&, WsMessage)> on_message;
  std::function<void(const SessionPtr&)> on_close;
  // A pong from the client (the answer to send_ping): it has read every frame sent before it.
  std::function<void(const SessionPtr&)> on_pong;
};

struct ServerOptions {
  std::uint16_t port = 0;                           // 0: any free port
  std::size_t max_request_body = 64 * 1024 * 1024;  // a bigger body is answered 413
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 and starts serving; returns the port. Throws std::runtime_error when the
  // port cannot be bound. A server starts once; make a new one to serve again.
  std::uint16_t start();
  // Ends every connection and session and joins the I/O thread. Idempotent. Not from a handler
  // or callback (it would wait for its own thread).
  void stop();
  bool running() const;

  std::uint16_t port() const;
  std::string base_url() const;                     // "http://127.0.0.1:PORT"
  std::string ws_url(std::string_view path) const;  // "ws://127.0.0.1:PORT" + path

  // Patterns: an exact path ("/api/capabilities"); "*" as a whole segment matches one non-empty
  // segment ("/api/v2/datarefs/*/value"); a final "**" matches the rest of the path, even
  // nothing ("/files/**"). Method "*" matches any method. Exact routes win over patterns;
  // among patterns the first registered wins. Registering the same method and pattern again
  // replaces the handler and keeps the route's queue and counter.
  Route route(std::string method, std::string pattern, Handler handler);
  Route route(std::string method, std::string pattern, Reply reply);

  // WebSocket upgrades on GET `pattern` (same pattern forms). A plain GET there falls through
  // to the HTTP routes.
  Route websocket(std::string pattern, WebSocketOptions options = {});

  // Answers requests no route matches (default: 404 text "Not Found").
  void set_not_found(Handler handler);

  // While on, new TCP connections are accepted and then neither read nor answered.
  void set_half_open(bool on);

  // Request log, oldest first (every request, matched or not, upgrades included).
  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // Waits (really, up to `timeout`) until at least `n` requests have arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  void clear_requests();

  // WebSocket sessions ever accepted, oldest first (closed ones included). A session is listed
  // once its on_open callback has returned.
  std::vector<SessionPtr> sessions() const;
  // Waits until at least `n` sessions were accepted; returns the n-th (1-based) or null.
  SessionPtr wait_for_session(std::size_t n, std::chrono::milliseconds timeout) const;

  // TCP connections currently open (HTTP, WebSocket, half-open).
  std::size_t open_connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnel::standin
