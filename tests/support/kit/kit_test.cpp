#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/server.h"
#include "kit/test_client.h"

namespace tarnel::standin {
namespace {

using namespace std::chrono_literals;

// Generous bound for things that do happen on loopback; never reached when the code works.
constexpr auto kPatience = 5s;

ClientResult get(const Server& server, std::string target, Headers headers = {}) {
  return http_request(
      server.port(), {.method = "GET", .target = std::move(target), .headers = std::move(headers)});
}

// GoogleTest builds a new fixture for each test, so the log, call counts and session numbers start
// from zero and tests may reuse paths freely.
class StandinServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  Server server;
};

// Two queued replies and a fixed one meet four requests. The fourth shows that the fixed reply is
// not used up as queued ones are, and calls() reaching 4 shows that queued answers count as calls
// too.
TEST_F(StandinServerTest, QueuedRepliesAreUsedInOrderThenTheDefault) {
  auto route = server.route("GET", "/api/me", Reply::json(200, R"({"name":"Ann"})"));
  route.enqueue(Reply::json(503, R"({"error":"busy"})"));
  route.enqueue(Reply::html(500, "<html>oops</html>"));

  struct Step {
    int status;
    std::string body;
    std::string content_type;
  };
  const Step steps[] = {
      {503, R"({"error":"busy"})", "application/json"},
      {500, "<html>oops</html>", "text/html; charset=utf-8"},
      {200, R"({"name":"Ann"})", "application/json"},
      {200, R"({"name":"Ann"})", "application/json"},
  };
  for (const auto& step : steps) {
    const auto r = get(server, "/api/me");
    ASSERT_EQ(r.outcome, ClientOutcome::ok) << r.error;
    EXPECT_EQ(r.response.status, step.status);
    EXPECT_EQ(r.response.body, step.body);
    EXPECT_EQ(r.response.headers.get("content-type"), step.content_type);
  }
  EXPECT_EQ(route.calls(), 4u);
  EXPECT_EQ(route.queued(), 0u);
}

TEST_F(StandinServerTest, FailOnceAnswersTheFailureThenTheHandler) {
  // Atomic because the handler runs on the server's side while the test body reads the count.
  std::atomic<int> handled{0};
  auto route = server.route("POST", "/token", [&](const Request& r) {
    ++handled;
    return Reply::json(200, "{\"echo\":\"" + r.body + "\"}");
  });
  route.fail_once(Reply::json(401, R"({"error":"expired"})"));

  const auto first =
      http_request(server.port(), {.method = "POST", .target = "/token", .body = "a"});
  const auto second =
      http_request(server.port(), {.method = "POST", .target = "/token", .body = "b"});
  EXPECT_EQ(first.response.status, 401);
  EXPECT_EQ(second.response.status, 200);
  EXPECT_EQ(second.response.body, R"({"echo":"b"})");
  // The scripted 401 bypassed the handler, so it ran once although the route was called twice.
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(route.calls(), 2u);

  route.reset_calls();
  EXPECT_EQ(route.calls(), 0u);
  // Registering the same route again swaps the answer but keeps counting.
  server.route("POST", "/token", Reply::empty(204));
  const auto third = http_request(server.port(), {.method = "POST", .target = "/token"});
  EXPECT_EQ(third.response.status, 204);
  EXPECT_EQ(third.response.body, "");
  // Read through the handle from the first registration: it sees the new call, so both
  // registrations share one state.
  EXPECT_EQ(route.calls(), 1u);
}

TEST_F(StandinServerTest, DelayedReplyArrivesNoSoonerThanItsDelay) {
  server.route("GET", "/slow", Reply::text(200, "late").with_delay(150ms));
  // Taken before the request is sent, so the measured span covers the whole delay. Only a lower
  // bound is checked, which a slow machine cannot break.
  const auto start = std::chrono::steady_clock::now();
  const auto r = get(server, "/slow");
  ASSERT_EQ(r.outcome, ClientOutcome::ok) << r.error;
  EXPECT_EQ(r.response.body, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

// The query spells one name in two ways, escaped and plain. Both decode to filter[name], so
// query_values returns two values in order, with %2F turned into '/' and '+' into a space, while
// target keeps the raw text.
TEST_F(StandinServerTest, RequestLogKeepsMethodTargetQueryHeadersAndBody) {
  server.route("PATCH", "/api/v2/datarefs/*/value", Reply::json(200, "null"));
  const auto r = http_request(
      server.port(),
      {.method = "PATCH",
       .target = "/api/v2/datarefs/4000/value?filter%5Bname%5D=sim%2Fa&filter[name]=b+c&flag",
       .headers = {{"Authorization", "Bearer t0k"}, {"X-Twice", "1"}, {"x-twice", "2"}},
       .body = R"({"data":3})"});
  ASSERT_EQ(r.outcome, ClientOutcome::ok) << r.error;
  ASSERT_TRUE(server.wait_for_requests(1, kPatience));

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  const Request& q = log[0];
  EXPECT_EQ(q.seq, 1u);
  EXPECT_EQ(q.method, "PATCH");
  EXPECT_EQ(q.target, "/api/v2/datarefs/4000/value?filter%5Bname%5D=sim%2Fa&filter[name]=b+c&flag");
  EXPECT_EQ(q.path, "/api/v2/datarefs/4000/value");
  EXPECT_EQ(q.path_params, std::vector<std::string>{"4000"});
  EXPECT_EQ(q.query_values("filter[name]"), (std::vector<std::string>{"sim/a", "b c"}));
  // A name without '=' is present with an empty value, unlike an absent name, which gives nullopt.
  EXPECT_EQ(q.query_value("flag"), "");
  EXPECT_EQ(q.query_value("missing"), std::nullopt);
  EXPECT_EQ(q.header("AUTHORIZATION"), "Bearer t0k");
  // Repeated fields are kept apart in arrival order, and the lookup ignores case.
  EXPECT_EQ(q.headers.get_all("X-TWICE"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(q.body, R"({"data":3})");
  EXPECT_FALSE(q.websocket_upgrade);

  server.clear_requests();
  EXPECT_EQ(server.request_count(), 0u);
  // Nothing more is sent, so this has to run into its timeout; the short wait keeps the test
  // quick.
  EXPECT_FALSE(server.wait_for_requests(1, 10ms));
}

TEST_F(StandinServerTest, UnknownRoutesAnswer404OrTheConfiguredFallback) {
  server.route("GET", "/known", Reply::text(200, "ok"));
  EXPECT_EQ(get(server, "/unknown").response.status, 404);
  // Method is part of the route.
  EXPECT_EQ(http_request(server.port(), {.method = "DELETE", .target = "/known"}).response.status,
            404);

  server.set_not_found([](const Request&) { return Reply::html(404, "<h1>404</h1>"); });
  const auto r = get(server, "/other");
  EXPECT_EQ(r.response.status, 404);
  EXPECT_EQ(r.response.body, "<h1>404</h1>");
  ASSERT_TRUE(server.wait_for_requests(3, kPatience));
  // Unmatched requests are logged as well: index 0 is /unknown, 1 the DELETE and 2 this one.
  EXPECT_EQ(server.requests()[2].path, "/other");
}

TEST_F(StandinServerTest, PatternsMatchSegmentsAndPrefixes) {
  // Builds a handler whose body names the route and appends each capture after a '|', so one
  // string shows both which route won and what it matched. "files|" therefore means a single empty
  // capture, and "count" none.
  auto answer_with = [](std::string name) {
    // Captures name by value, since the handler is called long after answer_with has returned.
    return [name](const Request& r) {
      std::string body = name;
      for (const auto& p : r.path_params) body += "|" + p;
      return Reply::text(200, body);
    };
  };
  server.route("GET", "/api/v2/datarefs/*/value", answer_with("value"));
  server.route("GET", "/api/v2/datarefs/*", answer_with("one"));
  server.route("GET", "/api/v2/datarefs/count", answer_with("count"));
  server.route("GET", "/files/**", answer_with("files"));
  server.route("*", "/any", answer_with("any"));

  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/api/v2/datarefs/count", 200, "count"},  // exact beats the earlier pattern
      {"GET", "/api/v2/datarefs/17", 200, "one|17"},
      {"GET", "/api/v2/datarefs/17/value?index=2", 200, "value|17"},
      {"GET", "/api/v2/datarefs/", 404, ""},  // '*' needs a non-empty segment
      {"GET", "/api/v2/datarefs/17/value/x", 404, ""},
      {"GET", "/files", 200, "files|"},
      {"GET", "/files/a/b.zip", 200, "files|a/b.zip"},
      {"GET", "/filesx", 404, ""},
      {"POST", "/any", 200, "any"},
      {"PUT", "/any", 200, "any"},
  };
  for (const auto& c : cases) {
    const auto r = http_request(server.port(), {.method = c.method, .target = c.target});
    ASSERT_EQ(r.outcome, ClientOutcome::ok) << c.target << ": " << r.error;
    EXPECT_EQ(r.response.status, c.status) << c.method << " " << c.target;
    // The 404 rows carry no expected body; their text comes from the server's fallback and is not
    // compared.
    if (c.status == 200) {
      EXPECT_EQ(r.response.body, c.body) << c.target;
    }
  }
}

TEST_F(StandinServerTest, HandlerThatThrowsIsAnswered500) {
  // The return type has to be spelled out: a lambda that only throws would deduce void and not fit
  // a handler returning Reply.
  server.route("GET", "/boom", [](const Request&) -> Reply { throw std::runtime_error("bad"); });
  const auto r = get(server, "/boom");
  EXPECT_EQ(r.response.status, 500);
  // The exception's text is passed on in the body, so a failing handler can be diagnosed from the
  // client.
  EXPECT_NE(r.response.body.find("bad"), std::string::npos);
}

// The client must end up with the final 200 and not the interim 100, and all 100000 bytes must
// come back unchanged.
TEST_F(StandinServerTest, BodyAfterExpectContinueIsReadAndAnswered) {
  server.route("POST", "/upload", [](const Request& r) { return Reply::text(200, r.body); });
  const std::string body(100000, 'b');
  const auto r = http_request(server.port(), {.method = "POST",
                                              .target = "/upload",
                                              .headers = {{"Expect", "100-continue"}},
                                              .body = body});
  ASSERT_EQ(r.outcome, ClientOutcome::ok) << r.error;
  EXPECT_EQ(r.response.status, 200);
  EXPECT_EQ(r.response.body, body);
}

// The limit is set through the constructor's options, so the fixture's server will not do. With a
// limit of 16, the 5 bytes of "small" pass and 17 bytes, one too many, are refused.
TEST(StandinServer, OversizedBodyIsAnswered413) {
  Server server({.max_request_body = 16});
  server.route("POST", "/upload", Reply::empty(204));
  server.start();
  EXPECT_EQ(http_request(server.port(), {.method = "POST", .target = "/upload", .body = "small"})
                .response.status,
            204);
  EXPECT_EQ(http_request(server.port(),
                         {.method = "POST", .target = "/upload", .body = std::string(17, 'x')})
                .response.status,
            413);
}

// The drop is queued for one request only, so the next one gets the fixed reply. The outcome is
// closed, which is distinct from failed and timed_out.
TEST_F(StandinServerTest, ClosingWithoutAnswerIsSeenAsAClosedConnection) {
  auto route = server.route("GET", "/drop", Reply::text(200, "fine"));
  route.fail_once(Reply::close_connection());
  const auto first = get(server, "/drop");
  EXPECT_EQ(first.outcome, ClientOutcome::closed) << first.error;
  EXPECT_EQ(get(server, "/drop").response.body, "fine");
}

// The 200 ms client timeout is what ends this request, so it also sets how long the test takes.
TEST_F(StandinServerTest, NeverAnsweredRequestTimesTheClientOut) {
  server.route("GET", "/hang", Reply::never_answer());
  const auto r = http_request(server.port(), {.target = "/hang"}, 200ms);
  EXPECT_EQ(r.outcome, ClientOutcome::timed_out);
  // The request did arrive and was logged.
  EXPECT_EQ(server.request_count(), 1u);
}

// Differs from never_answer in the log: there the request is read and counted, while here the
// connection is accepted but the count stays 0. Turning the mode off lets new connections be
// served again.
TEST_F(StandinServerTest, HalfOpenServerAcceptsButNeverAnswers) {
  server.route("GET", "/x", Reply::text(200, "x"));
  server.set_half_open(true);
  const auto r = http_request(server.port(), {.target = "/x"}, 200ms);
  EXPECT_EQ(r.outcome, ClientOutcome::timed_out);
  EXPECT_EQ(server.request_count(), 0u);

  server.set_half_open(false);
  EXPECT_EQ(get(server, "/x").response.body, "x");
}

// Sends each message back in its own kind, text or binary. The message is taken by value so that
// its data can be moved into the reply.
std::function<void(const SessionPtr&, WsMessage)> echo() {
  return [](const SessionPtr& session, WsMessage m) {
    if (m.binary) {
      session->send_binary(std::move(m.data));
    } else {
      session->send_text(std::move(m.data));
    }
  };
}

TEST_F(StandinServerTest, WebSocketEchoesTextAndBinary) {
  server.websocket("/api/v2", {.on_message = echo()});
  auto c = TestWsClient::connect(server.port(), "/api/v2", {{"X-Client", "t"}});
  ASSERT_TRUE(c.client) << c.error;
  EXPECT_EQ(c.status, 101);

  // The binary case passes an explicit length of 3, because the text starts with a NUL and would
  // otherwise give an empty string. The last case checks that an empty message still arrives as a
  // message.
  const WsMessage messages[] = {
      {false, R"({"req_id":1,"type":"dataref_subscribe_values"})"},
      {true, std::string("\0\x01\xff", 3)},
      {false, ""},
  };
  for (const auto& m : messages) {
    ASSERT_TRUE(m.binary ? c.client->send_binary(m.data) : c.client->send_text(m.data));
    const auto in = c.client->read(kPatience);
    ASSERT_EQ(in.outcome, ClientOutcome::ok) << in.error;
    EXPECT_EQ(in.message, m);
  }

  // Sessions are numbered from 1, in contrast to the request log, which is indexed from 0.
  auto session = server.wait_for_session(1, kPatience);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->request().header("x-client"), "t");
  EXPECT_TRUE(session->request().websocket_upgrade);
  EXPECT_TRUE(c.client->close(1000));
  // The close frame is handled concurrently, so the test waits for the end of the session before
  // reading the close code.
  EXPECT_TRUE(session->wait_closed(kPatience));
  EXPECT_EQ(session->client_close_code(), 1000);
}

TEST_F(StandinServerTest, WebSocketMessagesQueueWithoutACallbackAndServerSendsKeepOrder) {
  std::atomic<int> opened{0};
  // Without on_message, incoming messages are held in the session until next_message takes them.
  server.websocket("/ws", {.on_open = [&](const SessionPtr&) { ++opened; }});
  auto c = TestWsClient::connect(server.port(), "/ws");
  ASSERT_TRUE(c.client) << c.error;
  auto session = server.wait_for_session(1, kPatience);
  ASSERT_TRUE(session);
  // Read straight after wait_for_session, so it needs on_open to have run by the time the session
  // is handed out.
  EXPECT_EQ(opened.load(), 1);

  c.client->send_text("one");
  c.client->send_binary("two");
  EXPECT_EQ(session->next_message(kPatience), (WsMessage{false, "one"}));
  EXPECT_EQ(session->next_message(kPatience), (WsMessage{true, "two"}));
  EXPECT_EQ(session->next_message(10ms), std::nullopt);

  // Sends from two threads at once: each thread's frames arrive whole and in its order.
  constexpr int kEach = 200;
  // Messages look like "a0", "a1" or "b0": the tag names the sending thread and the number gives
  // its order.
  auto sender = [&](char tag) {
    for (int i = 0; i < kEach; ++i) session->send_text(std::string(1, tag) + std::to_string(i));
  };
  std::thread a(sender, 'a');
  std::thread b(sender, 'b');
  a.join();
  b.join();
  int next_a = 0, next_b = 0;
  for (int i = 0; i < 2 * kEach; ++i) {
    const auto in = c.client->read(kPatience);
    ASSERT_EQ(in.outcome, ClientOutcome::ok) << in.error;
    // Picks the counter of the sending thread. The threads may interleave in any way, so a0 b0 a1
    // passes, but a1 before a0 fails because the digits must equal the next number expected for
    // that tag.
    int& next = in.message.data[0] == 'a' ? next_a : next_b;
    EXPECT_EQ(in.message.data.substr(1), std::to_string(next));
    ++next;
  }
  EXPECT_EQ(next_a, kEach);
  EXPECT_EQ(next_b, kEach);
}

TEST_F(StandinServerTest, ServerSideCloseAndAbortReachTheClient) {
  server.websocket("/ws");
  {
    auto c = TestWsClient::connect(server.port(), "/ws");
    ASSERT_TRUE(c.client) << c.error;
    auto session = server.wait_for_session(1, kPatience);
    ASSERT_TRUE(session);
    session->send_text("bye soon");
    session->close(4001, "scripted");
    // Sent after close, so it must be dropped: the client reads "bye soon", then the close with
    // 4001, and nothing in between.
    session->send_text("never sent");
    auto in = c.client->read(kPatience);
    ASSERT_EQ(in.outcome, ClientOutcome::ok);
    EXPECT_EQ(in.message.data, "bye soon");
    in = c.client->read(kPatience);
    EXPECT_EQ(in.outcome, ClientOutcome::closed);
    EXPECT_EQ(in.close_code, 4001);
    EXPECT_TRUE(session->wait_closed(kPatience));
    EXPECT_FALSE(session->is_open());
  }
  {
    auto c = TestWsClient::connect(server.port(), "/ws");
    ASSERT_TRUE(c.client) << c.error;
    // The first session is over but still counts, so this client's session is number 2.
    auto session = server.wait_for_session(2, kPatience);
    ASSERT_TRUE(session);
    // Ends the connection without a closing handshake, so neither side gets a close code: the
    // client reports 0 and the session nullopt.
    session->abort();
    const auto in = c.client->read(kPatience);
    EXPECT_EQ(in.outcome, ClientOutcome::closed);
    EXPECT_EQ(in.close_code, 0);  // no close frame
    EXPECT_TRUE(session->wait_closed(kPatience));
    EXPECT_EQ(session->client_close_code(), std::nullopt);
  }
}

TEST_F(StandinServerTest, WebSocketUpgradeCanBeRefusedScriptedOrStalled) {
  // The check callback accepts the upgrade by returning nullopt and refuses it by returning the
  // reply to send.
  auto endpoint =
      server.websocket("/api/v2", {.check = [](const Request& r) -> std::optional<Reply> {
                         if (r.header("authorization")) return std::nullopt;
                         return Reply::json(403, R"({"error":"no"})");
                       }});
  const Headers auth{{"Authorization", "x"}};

  auto refused = TestWsClient::connect(server.port(), "/api/v2");
  EXPECT_FALSE(refused.client);
  EXPECT_EQ(refused.status, 403);

  // This attempt carries the header that satisfies the check, so the 404 can only come from the
  // queue.
  endpoint.fail_once(Reply::html(404, "<h1>gone</h1>"));
  auto scripted = TestWsClient::connect(server.port(), "/api/v2", auth);
  EXPECT_FALSE(scripted.client);
  EXPECT_EQ(scripted.status, 404);

  EXPECT_TRUE(TestWsClient::connect(server.port(), "/api/v2", auth).client);

  endpoint.fail_once(Reply::never_answer());
  auto stalled = TestWsClient::connect(server.port(), "/api/v2", auth, 200ms);
  EXPECT_FALSE(stalled.client);
  EXPECT_EQ(stalled.outcome, ClientOutcome::timed_out);

  // A path that is not a WebSocket endpoint refuses the upgrade with the HTTP answer.
  auto elsewhere = TestWsClient::connect(server.port(), "/api/v9", auth);
  EXPECT_EQ(elsewhere.status, 404);

  // Refused, scripted, accepted and stalled attempts all count as calls; the one to /api/v9 went
  // to no endpoint. Only the accepted one became a session.
  EXPECT_EQ(endpoint.calls(), 4u);
  EXPECT_EQ(server.sessions().size(), 1u);
}

TEST(StandinServer, StalledHandshakeOptionTimesTheClientOut) {
  Server server;
  server.websocket("/ws", {.stall_handshake = true});
  server.start();
  const auto c = TestWsClient::connect(server.port(), "/ws", {}, 200ms);
  EXPECT_EQ(c.outcome, ClientOutcome::timed_out);
  ASSERT_TRUE(server.wait_for_requests(1, kPatience));
  // The upgrade request is read and logged even though the handshake is left unanswered.
  EXPECT_TRUE(server.requests()[0].websocket_upgrade);
}

// The limit is inclusive: 1024 bytes are echoed, while 1025 end the session with 1009, the
// WebSocket code for a message that is too big.
TEST_F(StandinServerTest, OversizedWebSocketMessageClosesTheSession) {
  server.websocket("/ws", {.max_message_size = 1024, .on_message = echo()});
  auto c = TestWsClient::connect(server.port(), "/ws");
  ASSERT_TRUE(c.client) << c.error;
  ASSERT_TRUE(c.client->send_text(std::string(1024, 'a')));
  EXPECT_EQ(c.client->read(kPatience).message.data.size(), 1024u);
  c.client->send_text(std::string(1025, 'a'));
  const auto in = c.client->read(kPatience);
  EXPECT_EQ(in.outcome, ClientOutcome::closed);
  EXPECT_EQ(in.close_code, 1009);
}

TEST(StandinServer, StopEndsOpenConnectionsAndAFreshServerCanTakeThePort) {
  // Declared outside the block so that the session and the client outlive the server and can be
  // used after it is destroyed.
  std::uint16_t port = 0;
  SessionPtr session;
  std::unique_ptr<TestWsClient> ws;
  {
    Server server;
    server.route("GET", "/hang", Reply::never_answer());
    // With an hour's delay, a stop that waited for pending replies could not meet the time limit
    // below.
    server.route("GET", "/late", Reply::text(200, "late").with_delay(std::chrono::hours(1)));
    server.websocket("/ws");
    port = server.start();
    EXPECT_TRUE(server.running());

    auto c = TestWsClient::connect(port, "/ws");
    ASSERT_TRUE(c.client) << c.error;
    ws = std::move(c.client);
    session = server.wait_for_session(1, kPatience);
    ASSERT_TRUE(session);

    // Requests left hanging in flight while the server stops.
    std::vector<ClientResult> results(2);
    // The vector already has both elements, so each thread writes only its own and nothing is
    // reallocated.
    std::thread hang([&] { results[0] = http_request(port, {.target = "/hang"}, kPatience); });
    std::thread late([&] { results[1] = http_request(port, {.target = "/late"}, kPatience); });
    // Three requests: the WebSocket upgrade and the two that hang. They must have been read before
    // the server goes half-open, or they would not be in flight as intended.
    ASSERT_TRUE(server.wait_for_requests(3, kPatience));
    server.set_half_open(true);
    // Adds a connection accepted in half-open mode. The client gives up after 300 ms and its
    // result does not matter.
    std::thread idle([&] { http_request(port, {.target = "/"}, 300ms); });
    idle.join();

    const auto stop_started = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stop_started, kPatience);
    EXPECT_FALSE(server.running());
    hang.join();
    late.join();
    // An outcome of closed, rather than timed_out, shows that stopping the server ended these
    // requests and not the clients' own timeouts.
    for (const auto& r : results) EXPECT_EQ(r.outcome, ClientOutcome::closed) << r.error;
    EXPECT_EQ(server.open_connections(), 0u);
    server.stop();  // idempotent
  }
  // Sessions outlive the server safely.
  EXPECT_FALSE(session->is_open());
  // Sending on a session that has ended must be harmless; the client below sees only the closed
  // connection.
  session->send_text("dropped");
  EXPECT_EQ(ws->read(kPatience).outcome, ClientOutcome::closed);

  // Asks for the very port just released, so a listener or connection left behind by the first
  // server could make this start fail.
  Server again({.port = port});
  again.route("GET", "/", Reply::text(200, "back"));
  EXPECT_EQ(again.start(), port);
  EXPECT_EQ(http_request(port, {.target = "/"}).response.body, "back");
}

// The first server stays in scope and keeps the port taken while the second tries to start on it.
TEST(StandinServer, StartFailsClearlyOnAPortInUse) {
  Server first;
  const auto port = first.start();
  Server second({.port = port});
  EXPECT_THROW(second.start(), std::runtime_error);
}

// The block destroys the server but keeps its port number, so nothing should be listening there. A
// connection that was never made is reported as failed, not closed.
TEST(StandinServer, ClientReportsARefusedConnectionAsFailed) {
  std::uint16_t port = 0;
  {
    Server server;
    port = server.start();
  }
  const auto r = http_request(port, {.target = "/"}, 1s);
  EXPECT_EQ(r.outcome, ClientOutcome::failed);
}

}  // namespace
}  // namespace tarnel::standin
