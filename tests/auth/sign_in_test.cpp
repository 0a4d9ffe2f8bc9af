// Browser sign-in: the authorise URL, the callback and the code exchange.
#include <gtest/gtest.h>

#include "auth_test_support.h"
#include "base/base64.h"
#include "base/form.h"
#include "base/sha256.h"

namespace tarnel::testing {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

using SignInTest = AuthTest;

// The event of a completed sign-in: signed in, with no sentence to show.
const AuthChange kSignedIn{true, std::nullopt};
// Answers a callback that carries no code or whose state matches no live sign-in: replaced by a
// later one, already used, too old or dropped by a sign-out. The tests compare the whole sentence,
// so a change of wording has to be made here too.
const std::string kExpired =
    "This sign-in link has expired or was not started here. Try signing in again.";

// Accepts the URL-safe alphabet only, so '+', '/' and '=' padding fail. An empty string passes,
// which is why the sizes are checked beside it.
bool base64url_text(const std::string& s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST_F(SignInTest, AuthoriseUrlHasTheEightPairsInOrder) {
  const std::string url = sign_in->authorize_url();
  const std::string prefix = airline.base_url() + "/api/auth/oauth2/authorize?";
  // rfind from position 0 can match only at the start, so this is a starts-with test. It must stop
  // the test, because the query is cut out by the prefix's length.
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  const std::string query = url.substr(prefix.size());
  FormPairs pairs = form_urldecode_pairs(query);
  ASSERT_EQ(pairs.size(), 8u);
  const char* names[] = {"response_type", "client_id",      "redirect_uri",          "scope",
                         "state",         "code_challenge", "code_challenge_method", "resource"};
  // The size check above keeps the indexes in range. Comparing by position makes a reordered query
  // fail as well.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(pairs[i].first, names[i]);
  EXPECT_EQ(pairs[0].second, "code");
  EXPECT_EQ(pairs[1].second, "tarnel-acars");
  EXPECT_EQ(pairs[6].second, "S256");
  EXPECT_EQ(pairs[7].second, airline.base_url() + "/api/acars");
  // Looked up in the raw query, since decoding would hide how the values were encoded. The '&' on
  // both sides pins the whole value.
  EXPECT_NE(query.find("&redirect_uri=tarnel-acars%3A%2F%2Fauth%2Fcallback&"), std::string::npos);
  EXPECT_NE(query.find("&scope=openid+profile+offline_access+acars&"), std::string::npos);

  const std::string state = pairs[4].second;
  const std::string challenge = pairs[5].second;
  EXPECT_EQ(state.size(), 32u);
  // SHA-256 gives 32 bytes, or 256 bits; at 6 bits a character that is 43 characters without
  // padding.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_TRUE(base64url_text(state) && base64url_text(challenge));

  // The verifier is not among the eight pairs, so the test gets it from the pending sign-in by its
  // state and works out the challenge again.
  std::optional<PendingSignIn> pending = auth->take_pending_sign_in(state);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->code_verifier.size(), 64u);
  EXPECT_TRUE(base64url_text(pending->code_verifier));
  EXPECT_EQ(challenge, base64url_encode(sha256(pending->code_verifier)));  // RFC 7636 S256
  // Fresh randomness each time.
  EXPECT_NE(sign_in->authorize_url(), url);
}

TEST_F(SignInTest, CompletedSignInStoresTheRefreshTokenAndTellsTheFrontEnd) {
  // The hooks run callback tasks inline, so the exchange is over when deliver returns and nothing
  // here has to wait.
  deliver(browse(sign_in->authorize_url()));
  EXPECT_EQ(airline.code_grants(), 1u) << "the server's PKCE check passed";
  EXPECT_EQ(events(), std::vector<AuthChange>{kSignedIn});
  EXPECT_EQ(log.windows, 1);
  ASSERT_TRUE(stored());
  EXPECT_TRUE(airline.refresh_token_valid(*stored()));
  EXPECT_TRUE(sign_in->signed_in());
  // The access token of the exchange is used without another request.
  const size_t before = airline.server().request_count();
  ASSERT_TRUE(token_of(auth->access_token()));
  // An unchanged request count shows that the token came from memory and not from a refresh.
  EXPECT_EQ(airline.server().request_count(), before);

  // The code exchange's form, in order.
  auto token_request = airline.server().requests().back();
  // The last request recorded is still the code exchange, because getting the access token sent
  // nothing.
  FormPairs fields = form_urldecode_pairs(token_request.body);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  // The same redirect URI as in the authorise URL; the server has to see both agree.
  EXPECT_EQ(fields[2].second, "tarnel-acars://auth/callback");
  EXPECT_EQ(fields[4].first, "code_verifier");

  sign_in->sign_out();
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(events().back(), (AuthChange{false, std::nullopt}));
  EXPECT_EQ(json::dump(events().back().to_json()), R"({"signedIn":false,"error":null})");
}

TEST_F(SignInTest, OnlyTheLatestSignInCanComplete) {
  const std::string first = browse(sign_in->authorize_url());
  const std::string second = browse(sign_in->authorize_url());
  // Both callbacks come from the server with a code, so only the replaced pending sign-in makes
  // the first one fail. Refusing it leaves the second one pending.
  deliver(first);
  EXPECT_EQ(events().back(), (AuthChange{false, kExpired}));
  deliver(second);
  EXPECT_EQ(events().back(), kSignedIn);
  deliver(second);  // the same callback twice: the pending sign-in served once
  // The flag tells whether a sign-in is stored now, not how this attempt went: the repeat fails,
  // yet the pilot stays signed in.
  EXPECT_EQ(events().back(), (AuthChange{true, kExpired}));
}

TEST_F(SignInTest, PendingSignInExpiresAfterFifteenMinutes) {
  const std::string callback = browse(sign_in->authorize_url());
  // 899.9 s is still in time; 100 ms more makes exactly 900 s, and the limit itself already counts
  // as expired.
  clock->advance(899s + 900ms);
  const std::string state = *query_param(*parse_url(callback), "state");
  EXPECT_TRUE(auth->live_pending_state_is(state));
  clock->advance(100ms);
  deliver(callback);
  EXPECT_EQ(events().back(), (AuthChange{false, kExpired}));
  EXPECT_EQ(airline.server().requests().back().path, "/api/auth/oauth2/authorize")
      << "no code exchange";
}

TEST_F(SignInTest, CallbackWithoutCodeUsesUpThePendingSignIn) {
  const std::string callback = browse(sign_in->authorize_url());
  const std::string state = *query_param(*parse_url(callback), "state");
  // The state is right but there is no code. It is spent all the same, so the full callback that
  // follows is refused too.
  deliver("tarnel-acars://auth/callback?state=" + state);
  EXPECT_EQ(events().back(), (AuthChange{false, kExpired}));
  deliver(callback);
  EXPECT_EQ(events().back(), (AuthChange{false, kExpired}));
  EXPECT_EQ(airline.code_grants(), 0u);
}

TEST_F(SignInTest, ErrorCallbacksCountOnlyForTheLiveSignIn) {
  airline.set_authorize_error("access_denied");
  const std::string denied = browse(sign_in->authorize_url());
  const std::string state = *query_param(*parse_url(denied), "state");

  // A page of someone else's making: ignored without a trace.
  for (const std::string& forged :
       {std::string("tarnel-acars://auth/callback?error=x&error_description=Call+0800+now"),
        std::string("tarnel-acars://auth/callback?error=access_denied&state=wrong"),
        "tarnel-acars://auth/callback?error=access_denied&state=" + state + "x"}) {
    // The first has no state, the second a wrong one, and the third is the real state with a
    // letter added, so a comparison of prefixes would let it through.
    deliver(forged);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log.windows, 0);
  // Asking does not use up the pending sign-in, and neither did the forged callbacks: the real
  // answer below still counts.
  EXPECT_TRUE(auth->live_pending_state_is(state));

  deliver(denied);
  EXPECT_EQ(events(), (std::vector<AuthChange>{{false, "Sign-in was cancelled."}}));
  EXPECT_EQ(log.windows, 1);
  EXPECT_FALSE(auth->live_pending_state_is(state));
  deliver(denied);  // spent
  // An error callback without a live sign-in makes no event at all, whereas a spent callback with
  // a code is answered with kExpired.
  EXPECT_EQ(events().size(), 1u);

  // The percent sign and the plus must come through the query's encoding and decoding unchanged.
  airline.set_authorize_error("server_error", "Try again in 5% of the time + later");
  deliver(browse(sign_in->authorize_url()));
  EXPECT_EQ(events().back().error, "Try again in 5% of the time + later");
  airline.set_authorize_error("temporarily_unavailable");
  deliver(browse(sign_in->authorize_url()));
  EXPECT_EQ(events().back().error, "Sign-in did not complete. Try again.");
}

TEST_F(SignInTest, OtherUrlsAndBadDeliveriesAreDropped) {
  const std::string callback = browse(sign_in->authorize_url());
  // Keeps the '?' and the real code and state, so each URL built from it below is wrong only in
  // its scheme, host or path.
  const std::string query = callback.substr(callback.find('?'));
  for (const std::string& payload : {
           // After the three near-miss URLs come arrays with a second entry, a bare string and
           // JSON cut short. Two arrays begin with the good callback: a delivery is dropped whole,
           // not used in part.
           json::dump(json::Value::array({"tarnel-acars://auth/callback/" + query})),
           json::dump(json::Value::array({"tarnel-acars://other/callback" + query})),
           json::dump(json::Value::array({"https://auth/callback" + query})),
           json::dump(json::Value::array({callback, "not a url"})),
           json::dump(json::Value::array({callback, 7})),
           json::dump(json::Value(callback)),
           std::string("[") + json::dump(json::Value(callback)),
       }) {
    SCOPED_TRACE(payload);
    sign_in->handle_deep_link(payload);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log.windows, 0);
  EXPECT_EQ(airline.code_grants(), 0u);
  deliver(callback);  // still pending
  EXPECT_EQ(events(), std::vector<AuthChange>{kSignedIn});
}

TEST_F(SignInTest, FailedExchangesAreReportedAndChangeNothing) {
  struct Case {
    // Runs after the browser step and just before the callback is delivered, so the queued reply
    // meets the code exchange.
    std::function<void()> arrange;
    std::string sentence;
  };
  const std::string network =
      "Could not reach Tarnel Airlines. Check your connection and try again.";
  const Case cases[] = {
      {[&] { airline.token_route().enqueue(Reply::json(400, R"({"error":"invalid_grant"})")); },
       "Sign in to continue."},
      {[&] {
         // The server's own description is shown when there is one; the HTML reply below has none
         // and gets a general sentence.
         airline.token_route().enqueue(
             Reply::json(400, R"({"error":"invalid_request","error_description":"Bad verifier"})"));
       },
       "Bad verifier"},
      {[&] { airline.token_route().enqueue(Reply::html(400, "<p>no</p>")); },
       "Sign-in was rejected. Try again."},
      {[&] { airline.token_route().enqueue(Reply::empty(502)); }, network},
      {[&] { airline.token_route().enqueue(Reply::json(200, "[]")); },
       "Unexpected response from Tarnel Airlines."},
      // A reply without a refresh token stores nothing: that is no sign-in.
      {[&] { airline.set_omit_refresh_token_on_code(true); },
       "Sign-in did not complete. Try again."},
      {[&] {
         // Undoes the case before, so the order of the cases matters. The refused writes stay on
         // until after the loop.
         airline.set_omit_refresh_token_on_code(false);
         keychain->fail_writes = true;
       },
       "Could not save your sign-in to the system keychain."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    const std::string callback = browse(sign_in->authorize_url());
    c.arrange();
    deliver(callback);
    EXPECT_EQ(events().back(), (AuthChange{false, c.sentence}));
    EXPECT_EQ(stored(), std::nullopt);
    // Even where the server granted the code, its access token is not kept unless the refresh
    // token could be stored.
    EXPECT_FALSE(auth->token_time_left());
  }
  // With an earlier sign-in stored, a failed one leaves it, and says so.
  keychain->fail_writes = false;
  // Goes straight into the keychain's map. Writes work again by now, so only the server's refusal
  // keeps the old token in place.
  const std::string kept = seed_sign_in();
  const std::string callback = browse(sign_in->authorize_url());
  airline.token_route().enqueue(Reply::json(400, R"({"error":"invalid_grant"})"));
  deliver(callback);
  EXPECT_EQ(events().back(), (AuthChange{true, "Sign in to continue."}));
  EXPECT_EQ(stored(), kept);
}

TEST_F(SignInTest, SignOutAbandonsAPendingSignIn) {
  const std::string callback = browse(sign_in->authorize_url());
  sign_in->sign_out();
  // The sign-out has made an event of its own, so the answer to the callback is looked for at the
  // back.
  deliver(callback);
  EXPECT_EQ(events().back(), (AuthChange{false, kExpired}));
  EXPECT_EQ(airline.code_grants(), 0u);
}

TEST(QueryParam, FirstPairWinsAndValuesAreFormDecoded) {
  // "a" occurs twice and the first value wins; "error" has no '=' and reads as empty, unlike the
  // absent "d". A plus is a space and %2B a plus. The byte FF is not valid UTF-8 and turns into
  // the replacement character, EF BF BD.
  Url url = *parse_url("tarnel-acars://auth/callback?a=1&error&b=x+y%2Bz&a=2&c=%FF");
  EXPECT_EQ(query_param(url, "a"), "1");
  EXPECT_EQ(query_param(url, "error"), "");
  EXPECT_EQ(query_param(url, "b"), "x y+z");
  EXPECT_EQ(query_param(url, "c"), "\xEF\xBF\xBD");
  EXPECT_EQ(query_param(url, "d"), std::nullopt);
  EXPECT_EQ(query_param(*parse_url("tarnel-acars://auth/callback"), "a"), std::nullopt);
}

}  // namespace
}  // namespace tarnel::testing
