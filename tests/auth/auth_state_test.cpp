// Tokens: the access token's freshness, refreshes (one at a time), the token
// endpoint's answers, and what each does to the keychain.
#include <gtest/gtest.h>

#include <thread>

#include "auth_test_support.h"

namespace tarnel::testing {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

using AuthStateTest = AuthTest;

// With nothing in the keychain, access_token() answers from local state alone. The request count
// proves it, because the error sentence could also come from a refused refresh.
TEST_F(AuthStateTest, SignedOutNeedsNoRequest) {
  AccessToken t = auth->access_token();
  ASSERT_TRUE(error_of(t));
  EXPECT_EQ(format_auth_error(*error_of(t)), "Sign in to continue.");
  EXPECT_EQ(airline.server().request_count(), 0u);
}

TEST_F(AuthStateTest, TokenIsFreshUntilSixtySecondsAreLeft) {
  const std::string rt = seed_sign_in();
  AccessToken first = auth->access_token();
  ASSERT_TRUE(token_of(first));
  EXPECT_EQ(airline.refresh_grants(), 1u);
  auto seen = airline.server().requests();
  ASSERT_EQ(seen.size(), 1u);
  // The whole body is compared, so field order and encoding are pinned too. The resource is
  // form-encoded because its colon and slashes may not appear raw in a form value.
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token&refresh_token=" + rt +
                              "&client_id=tarnel-acars&resource=" +
                              form_urlencode(airline.base_url() + "/api/acars"));
  EXPECT_FALSE(seen[0].header("authorization"));

  clock->advance(3600s - 60s - 500ms);  // 60.5 s left: used as it is
  EXPECT_EQ(token_of(auth->access_token()), token_of(first));
  EXPECT_EQ(airline.refresh_grants(), 1u);
  clock->advance(500ms);  // exactly 60 s left: stale
  AccessToken second = auth->access_token();
  EXPECT_EQ(airline.refresh_grants(), 2u);
  EXPECT_NE(token_of(second), token_of(first));
  EXPECT_EQ(stored(), rt) << "a reply without refresh_token keeps the stored one";
}

TEST_F(AuthStateTest, TenConcurrentStaleCallersShareOneRefresh) {
  seed_sign_in();
  airline.set_token_delay(200ms);
  // Sized before the threads start: each thread writes only its own slot and the slots are read
  // after the joins, so no lock is needed.
  std::vector<std::optional<std::string>> got(10);
  std::vector<std::thread> callers;
  for (int i = 0; i < 10; ++i)
    callers.emplace_back([&, i] { got[i] = token_of(auth->access_token()); });
  for (auto& t : callers) t.join();
  // The 200 ms delay keeps the first refresh open while the other callers arrive. One that arrives
  // later finds the new token fresh, so the count stays at one either way.
  EXPECT_EQ(airline.server().request_count(), 1u);
  ASSERT_TRUE(got[0]);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

TEST_F(AuthStateTest, LifetimeComesFromExpiresIn) {
  seed_sign_in();
  struct Case {
    std::optional<std::string> expires_in;
    Clock::Duration left;
  };
  // The strings go into the reply as raw JSON, so "null" is a literal null and is treated like an
  // absent field: 900 s. The last two are the largest unsigned and signed 64-bit values; adding
  // either to a time point unclamped would overflow.
  const Case cases[] = {
      {std::nullopt, 900s},
      {"null", 900s},
      {"3600", 3600s},
      {"0", 0s},
      // Absurd lifetimes are cut, never overflowing the clock.
      {"18446744073709551615", AuthState::kMaxLifetime},
      {"9223372036854775807", AuthState::kMaxLifetime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in.value_or("<absent>"));
    airline.set_expires_in(c.expires_in);
    // Without this the 900 s token from the first case would still be fresh, and the later
    // lifetimes would never be fetched.
    auth->drop_access_token();
    // Even a lifetime of 0 s yields a token: the caller that fetched it gets it, though the next
    // call finds it stale.
    ASSERT_TRUE(token_of(auth->access_token()));
    EXPECT_EQ(auth->token_time_left(), c.left);
  }
}

// A 60 s lifetime sits exactly on the staleness limit, so the token is never fresh. Each call
// refreshes once and returns the result instead of looping until a fresh one appears.
TEST_F(AuthStateTest, ShortLivedTokensAreRefreshedOnEveryUse) {
  seed_sign_in();
  airline.set_expires_in("60");
  auth->access_token();
  auth->access_token();
  auth->access_token();
  EXPECT_EQ(airline.refresh_grants(), 3u);
}

TEST_F(AuthStateTest, TokenEndpointAnswersMapToErrorsAndKeepOrDeleteTheSignIn) {
  struct Case {
    Reply reply;
    std::string sentence;
    bool keeps_sign_in;
  };
  const std::string network =
      "Could not reach Tarnel Airlines. Check your connection and try again.";
  // Only a 400 with invalid_grant ends the sign-in. The same error under a 503 is a network
  // failure, so the status is judged before the body. Other 4xx replies show error_description if
  // it is text, else a fixed sentence. A 200 must parse strictly: a missing access_token, a
  // negative or fractional expires_in, a duplicate key or an empty body is refused, and the
  // refresh token stays.
  const Case cases[] = {
      {Reply::json(400, R"({"error":"invalid_grant","error_description":"Token revoked"})"),
       "Sign in to continue.", false},
      {Reply::json(400, R"({"error":"invalid_client","error_description":"Unknown client"})"),
       "Unknown client", true},
      {Reply::json(400, R"({"error":"invalid_client"})"), "Sign-in was rejected. Try again.", true},
      {Reply::json(401, R"({"error":null,"error_description":null})"),
       "Sign-in was rejected. Try again.", true},
      {Reply::json(400, R"({"error":7})"), "Sign-in was rejected. Try again.", true},
      {Reply::html(400, "<html>Bad Request</html>"), "Sign-in was rejected. Try again.", true},
      {Reply::json(503, R"({"error":"invalid_grant"})"), network, true},
      {Reply::html(500, "<html>oops</html>"), network, true},
      {Reply::json(200, R"({"token_type":"Bearer"})"), "Unexpected response from Tarnel Airlines.",
       true},
      {Reply::json(200, R"({"access_token":"a","expires_in":-5})"),
       "Unexpected response from Tarnel Airlines.", true},
      {Reply::json(200, R"({"access_token":"a","expires_in":1.5})"),
       "Unexpected response from Tarnel Airlines.", true},
      {Reply::json(200, R"({"access_token":"a","access_token":"b"})"),
       "Unexpected response from Tarnel Airlines.", true},
      {Reply::empty(200), "Unexpected response from Tarnel Airlines.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    // Seeded anew each round, since the invalid_grant case empties the keychain. No round obtains
    // an access token, so none is cached to hide the next reply.
    const std::string rt = seed_sign_in();
    auth->begin_sign_in({"state", "verifier", clock->now()});
    airline.token_route().enqueue(c.reply);
    AccessToken t = auth->access_token();
    ASSERT_TRUE(error_of(t));
    EXPECT_EQ(format_auth_error(*error_of(t)), c.sentence);
    EXPECT_FALSE(auth->token_time_left());
    if (c.keeps_sign_in) {
      EXPECT_EQ(stored(), rt);
      EXPECT_TRUE(auth->live_pending_state_is("state"));
    } else {
      EXPECT_EQ(stored(), std::nullopt);
      EXPECT_FALSE(auth->live_pending_state_is("state")) << "a pending sign-in is cleared too";
      // Requests add up over the rounds, so the check compares with a count taken after the
      // rejected refresh.
      const std::size_t before = airline.server().request_count();
      EXPECT_EQ(format_auth_error(*error_of(auth->access_token())), "Sign in to continue.");
      EXPECT_EQ(airline.server().request_count(), before) << "signed out: no request";
    }
  }
}

TEST_F(AuthStateTest, UnreachableTokenEndpointIsANetworkError) {
  // Starting and then stopping a server yields a well-formed address on which nothing listens any
  // more.
  standin::Server gone;
  gone.start();
  const std::string base = gone.base_url();
  gone.stop();
  make_auth(base);
  // A stored token is needed to get as far as the network; without one the answer would be
  // sign_in_required.
  store("rt");
  EXPECT_EQ(error_of(auth->access_token()), AuthError::network());
  EXPECT_EQ(stored(), "rt");
}

TEST_F(AuthStateTest, RotatedRefreshTokenReplacesTheStoredOne) {
  const std::string old_rt = seed_sign_in();
  airline.set_rotate_refresh_tokens(true);
  ASSERT_TRUE(token_of(auth->access_token()));
  ASSERT_TRUE(stored());
  EXPECT_NE(*stored(), old_rt);
  EXPECT_TRUE(airline.refresh_token_valid(*stored()));
}

TEST_F(AuthStateTest, FailedKeychainWriteKeepsThePreviousToken) {
  seed_sign_in();
  const std::optional<std::string> before = token_of(auth->access_token());
  ASSERT_TRUE(before);
  clock->advance(3550s);  // 50 s left: stale
  // Rotation makes the reply carry a new refresh token, which has to be written to the keychain.
  // Without rotation the stored one is kept and the failing write would not be reached.
  airline.set_rotate_refresh_tokens(true);
  keychain->fail_writes = true;
  AccessToken t = auth->access_token();
  EXPECT_EQ(format_auth_error(*error_of(t)), "Could not save your sign-in to the system keychain.");
  // 3600 s less 3550 s is 50 s. A cached new token would show its full lifetime, so this tells the
  // two apart.
  EXPECT_EQ(auth->token_time_left(), 50s) << "the old token stays cached";
}

TEST_F(AuthStateTest, StoredTokenThatIsEmptyOrNotTextCountsAsSignedOut) {
  // The second value is two bytes that cannot occur in valid UTF-8.
  for (const std::string& bad : {std::string(), std::string("\xff\xfe", 2)}) {
    store(bad);
    EXPECT_EQ(auth->stored_refresh_token(), std::nullopt);
    EXPECT_EQ(error_of(auth->access_token()), AuthError::sign_in_required());
  }
  EXPECT_EQ(airline.server().request_count(), 0u);
}

// The account uses the host alone, in lower case, without port or path but with IPv6 brackets
// kept. Sign-ins on two ports of one host therefore share an entry. The resource keeps the base
// URL exactly as written.
TEST_F(AuthStateTest, KeychainAccountIsTheNormalisedHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Air.EXAMPLE:8443/base", "refresh-token@air.example"},
      {"http://[::1]:5000", "refresh-token@[::1]"},
      {"http://127.0.0.1:5000", "refresh-token@127.0.0.1"},
  };
  for (const auto& [base, account] : cases) {
    AuthState state(base, *HttpClient::create(), keychain, clock);
    EXPECT_EQ(state.keychain_account(), account);
    EXPECT_EQ(state.auth_resource(), std::string(base) + "/api/acars");
  }
}

// A refresh with the old refresh token is rejected while a new sign-in lands:
// the new sign-in must survive.
TEST_F(AuthStateTest, RejectedRefreshDoesNotDeleteASignInThatLandedMeanwhile) {
  store("rt-old-unknown-to-the-server");
  airline.set_token_delay(300ms);
  std::optional<AccessToken> refreshed;
  std::thread refresh([&] { refreshed = auth->refresh_tokens(); });
  // Waiting for the request to arrive ensures the refresh has already sent the old token before
  // the new sign-in is stored. The 300 ms delay holds back the rejection until after that.
  ASSERT_TRUE(airline.server().wait_for_requests(1, 5s));
  ASSERT_FALSE(auth->store_sign_in(TokenResponse{"at-new", "rt-new", 3600}));
  refresh.join();

  EXPECT_EQ(airline.failed_grants(), 1u) << "the server did reject the old token";
  EXPECT_EQ(stored(), "rt-new");
  // The refresh returns the token that landed meanwhile, not the rejection of the old one.
  EXPECT_EQ(token_of(*refreshed), "at-new");
  EXPECT_EQ(token_of(auth->access_token()), "at-new");
}

// Signing out while a refresh is under way leaves the pilot signed out.
TEST_F(AuthStateTest, SignOutDuringARefreshWins) {
  seed_sign_in();
  // With rotation the late reply brings a new refresh token; storing it would undo the sign-out.
  airline.set_rotate_refresh_tokens(true);
  airline.set_token_delay(300ms);
  std::optional<AccessToken> refreshed;
  std::thread refresh([&] { refreshed = auth->refresh_tokens(); });
  ASSERT_TRUE(airline.server().wait_for_requests(1, 5s));
  auth->forget_tokens();
  refresh.join();

  // The server did grant the refresh, so the checks below show a successful reply being discarded,
  // not a failed one.
  EXPECT_EQ(airline.refresh_grants(), 1u);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(auth->token_time_left());
  EXPECT_EQ(error_of(*refreshed), AuthError::sign_in_required());
}

}  // namespace
}  // namespace tarnel::testing
