#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "base/path_segment.h"
#include "kit/server.h"

namespace tarnel {
namespace {

using standin::Reply;
using standin::Request;

// Hands out "t1", "t2", ...: a new one after every drop.
class FakeTokens final : public AccessTokenSource {
 public:
  AccessToken access_token() override {
    std::lock_guard lock(mutex_);
    if (fail_always || (fail_after_drop && drops > 0)) return fail(*fail_with);
    if (!cached_) cached_ = "t" + std::to_string(++issued);
    return *cached_;
  }
  void drop_access_token() override {
    std::lock_guard lock(mutex_);
    ++drops;
    cached_.reset();
  }

  std::optional<AuthError> fail_with = AuthError::sign_in_required();
  bool fail_always = false;
  bool fail_after_drop = false;
  int issued = 0;
  int drops = 0;

 private:
  std::mutex mutex_;
  std::optional<std::string> cached_;
};

struct Pilot {
  std::string id;
  static Pilot from_json(const json::Value& v) {
    return {json::ObjectReader(v, "Pilot").required<std::string>("id")};
  }
};

class SendRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }

  ApiClient client(HttpSettings settings = {}) {
    return ApiClient(server.base_url(), *HttpClient::create(settings), tokens);
  }
  ApiResponse get(const std::string& path, HttpSettings settings = {}) {
    return client(settings).send_request(ApiRequest{"GET", path, {}, std::nullopt});
  }
  void route(const std::string& path, Reply reply) {
    server.route("*", "/api/acars/v1" + path, std::move(reply));
  }

  standin::Server server;
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
};

TEST_F(SendRequestTest, FailedAnswersBecomeTheServerTextOrTheSentenceByStatus) {
  struct Case {
    Reply reply;
    std::string text;
  };
  const std::string busy = "Tarnel Airlines is having trouble right now. Try again shortly.";
  const std::string unexpected = "Unexpected response from Tarnel Airlines.";
  const Case cases[] = {
      {Reply::json(404, R"({"error":"No such bid."})"), "No such bid."},
      {Reply::json(404, "{}"), "Not found."},
      {Reply::empty(403), "You do not have access to this."},
      {Reply::empty(418), "The request was not accepted."},
      {Reply::text(409, "conflict"), "The request was not accepted."},
      {Reply::json(409, R"({"error":""})"), ""},
      {Reply::json(400, R"({"error":"a","error":"b"})"), "The request was not accepted."},
      {Reply::html(503, "<html>down</html>"), busy},
      {Reply::json(500, R"({"error":"Database down"})"), "Database down"},
      {Reply::empty(200), unexpected},
      {Reply::empty(204), unexpected},
      {Reply::text(200, "OK"), unexpected},
      {Reply::json(200, R"({"a":1,"a":2})"), unexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    route("/thing", c.reply);
    ApiResponse r = get("/thing");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, RequestError::Kind::message);
    EXPECT_EQ(r.error->text, c.text);
    EXPECT_EQ(format_request_error(*r.error), c.text);
    EXPECT_EQ(r.error->status, c.reply.status);
  }
  EXPECT_EQ(tokens->drops, 0);
}

TEST_F(SendRequestTest, AnswerIsDecodedAsTheCallersType) {
  route("/me", Reply::json(200, R"({"id":"42","extra":[1]})"));
  ApiResult<Pilot> pilot = decode_response<Pilot>(get("/me"));
  ASSERT_TRUE(pilot.ok());
  EXPECT_EQ(pilot->id, "42");

  // An object where a list is expected, or a missing key: unreadable, with the status.
  ApiResult<std::vector<Pilot>> list = decode_response<std::vector<Pilot>>(get("/me"));
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text, "Unexpected response from Tarnel Airlines.");
  EXPECT_EQ(list.error().status, 200);
  route("/me", Reply::json(201, R"({"name":"x"})"));
  EXPECT_EQ(decode_response<Pilot>(get("/me")).error().status, 201);
}

TEST_F(SendRequestTest, RequestCarriesTokenHeadersQueryAndJsonBody) {
  server.route("POST", "/api/acars/v1/deadhead", Reply::json(200, "{}"));
  ApiRequest request{"POST",
                     "/deadhead",
                     {{"type", "B738 & A320"}, {"a", "1"}},
                     json::parse(R"({"toIcao":"EDDF"})")};
  ApiResponse r = client().send_request(request);
  ASSERT_FALSE(r.error) << r.error->text;
  const Request seen = server.requests().back();
  EXPECT_EQ(seen.target, "/api/acars/v1/deadhead?type=B738+%26+A320&a=1");
  EXPECT_EQ(seen.header("authorization"), "Bearer t1");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), "TarnelACARS/0.3.13");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.body, R"({"toIcao":"EDDF"})");

  // GET without body: no content type.
  server.route("GET", "/api/acars/v1/bids", Reply::json(200, "[]"));
  ASSERT_FALSE(get("/bids").error);
  EXPECT_FALSE(server.requests().back().header("content-type"));
}

TEST_F(SendRequestTest, DotSegmentIdentifiersStayInsideTheirEndpoint) {
  // A session id ".." must reach the ICE route of a session called "..", not
  // climb to /crew and send the bearer token to another endpoint.
  server.route("GET", "/api/acars/v1/crew/sessions/*/ice", Reply::json(200, R"({"ok":1})"));
  server.route("GET", "/api/acars/v1/crew/ice", Reply::json(200, R"({"wrong":1})"));
  for (const std::string id : {"..", ".", "a/b", "x y"}) {
    SCOPED_TRACE(id);
    ApiResponse r = get("/crew/sessions/" + encode_path_segment(id) + "/ice");
    ASSERT_FALSE(r.error) << r.error->text;
    EXPECT_EQ(r.value->contains("ok"), true);
  }
  EXPECT_EQ(server.requests().back().path, "/api/acars/v1/crew/sessions/x+y/ice");
}

TEST_F(SendRequestTest, FirstUnauthorisedIsResentOnceWithANewToken) {
  auto me = server.route("GET", "/api/acars/v1/me", Reply::json(200, R"({"id":"1"})"));
  me.fail_once(Reply::empty(401));
  ApiResponse r = get("/me");
  ASSERT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(me.calls(), 2u);
  EXPECT_EQ(tokens->drops, 1);
  auto seen = server.requests();
  EXPECT_EQ(seen[0].header("authorization"), "Bearer t1");
  EXPECT_EQ(seen[1].header("authorization"), "Bearer t2");
}

TEST_F(SendRequestTest, SecondUnauthorisedReachesTheCaller) {
  auto me = server.route("GET", "/api/acars/v1/me", Reply::empty(401));
  ApiResponse r = get("/me");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, "Your session has ended. Sign in again.");
  EXPECT_EQ(r.error->status, 401);
  EXPECT_EQ(me.calls(), 2u);
}

TEST_F(SendRequestTest, TokenFailuresAreReportedBeforeAnythingIsSent) {
  auto me = server.route("GET", "/api/acars/v1/me", Reply::empty(401));
  // Refresh before the resend fails: the refresh's error, one request only.
  tokens->fail_after_drop = true;
  tokens->fail_with = AuthError::network();
  ApiResponse r = get("/me");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, RequestError::Kind::auth);
  EXPECT_EQ(format_request_error(*r.error),
            "Could not reach Tarnel Airlines. Check your connection and try again.");
  EXPECT_EQ(me.calls(), 1u);

  // Not signed in: nothing is sent.
  tokens->fail_always = true;
  tokens->fail_with = AuthError::sign_in_required();
  me.reset_calls();
  r = get("/me");
  EXPECT_EQ(r.error->kind, RequestError::Kind::auth);
  EXPECT_EQ(format_request_error(*r.error), "Sign in to continue.");
  EXPECT_EQ(me.calls(), 0u);
}

TEST_F(SendRequestTest, NoAnswerIsANetworkFailure) {
  route("/closed", Reply::close_connection());
  EXPECT_EQ(get("/closed").error->kind, RequestError::Kind::network);

  route("/silent", Reply::never_answer());
  HttpSettings quick;
  quick.request_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(get("/silent", quick).error->kind, RequestError::Kind::network);

  // Nobody listening.
  standin::Server gone;
  gone.start();
  const std::string base = gone.base_url();
  gone.stop();
  ApiClient offline(base, *HttpClient::create(), tokens);
  ApiResponse r = offline.send_request(ApiRequest{"GET", "/me", {}, std::nullopt});
  EXPECT_EQ(r.error->kind, RequestError::Kind::network);
  EXPECT_EQ(format_request_error(*r.error),
            "Could not reach Tarnel Airlines. Check your connection and try again.");
}

// The pilot sees one sentence; the reason stays with the error for the log, and never holds
// the bearer token.
TEST_F(SendRequestTest, NetworkFailuresKeepTheirReason) {
  route("/silent", Reply::never_answer());
  HttpSettings quick;
  quick.request_timeout = std::chrono::milliseconds(300);
  ApiResponse timed_out = get("/silent", quick);
  ASSERT_TRUE(timed_out.error);
  EXPECT_NE(timed_out.error->detail.find("imed out"), std::string::npos) << timed_out.error->detail;

  standin::Server gone;
  gone.start();
  const std::string base = gone.base_url();
  gone.stop();
  ApiClient offline(base, *HttpClient::create(), tokens);
  ApiResponse refused = offline.send_request(ApiRequest{"GET", "/me", {}, std::nullopt});
  ASSERT_TRUE(refused.error);
  EXPECT_FALSE(refused.error->detail.empty());
  EXPECT_EQ(refused.error->detail.find("Bearer"), std::string::npos);

  Result<HttpResponse, std::string> bad = HttpClient::create()->send({"GET", "ftp://x/", {}, {}});
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().empty());
}

TEST_F(SendRequestTest, RedirectsAreNotFollowedWithTheToken) {
  auto elsewhere = server.route("GET", "/elsewhere", Reply::json(200, "{}"));
  route("/moved", Reply::empty(302).with_header("Location", server.base_url() + "/elsewhere"));
  ApiResponse r = get("/moved");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->status, 302);
  EXPECT_EQ(r.error->text, "The request was not accepted.");
  EXPECT_EQ(elsewhere.calls(), 0u);
}

TEST_F(SendRequestTest, OversizedAnswerIsUnreadable) {
  HttpSettings small;
  small.max_response_bytes = 1024;
  route("/big", Reply::json(200, "[" + std::string(2000, ' ') + "]"));
  ApiResponse r = get("/big", small);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, "Unexpected response from Tarnel Airlines.");
  route("/big", Reply::json(200, "[" + std::string(1000, ' ') + "]"));
  EXPECT_FALSE(get("/big", small).error);
  // A failure body that is too large gives the sentence by status.
  route("/big", Reply::json(400, R"({"error":")" + std::string(2000, 'x') + "\"}"));
  EXPECT_EQ(get("/big", small).error->text, "The request was not accepted.");
}

TEST_F(SendRequestTest, CallsShareOneConnectionPool) {
  route("/ping", Reply::json(200, "{}"));
  HttpClient http = *HttpClient::create();
  ApiClient a(server.base_url(), http, tokens);
  ApiClient b(server.base_url(), http, tokens);  // a copy of the same client
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(a.send_request(ApiRequest{"GET", "/ping", {}, std::nullopt}).error);
    ASSERT_FALSE(b.send_request(ApiRequest{"GET", "/ping", {}, std::nullopt}).error);
  }
  EXPECT_EQ(server.open_connections(), 1u);
}

TEST_F(SendRequestTest, AsynchronousCallAnswersOnceThroughTheSpawner) {
  route("/ping", Reply::json(200, R"({"pong":true})"));
  std::vector<std::function<void()>> queued;
  ApiClient api(server.base_url(), *HttpClient::create(), tokens,
                [&](std::function<void()> job) { queued.push_back(std::move(job)); });
  int answers = 0;
  api.send_request(ApiRequest{"GET", "/ping", {}, std::nullopt}, [&](ApiResponse r) {
    ++answers;
    EXPECT_TRUE(r.value && r.value->at("pong") == true);
  });
  EXPECT_EQ(answers, 0);  // nothing runs on the caller's thread
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace tarnel
