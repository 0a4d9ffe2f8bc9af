// The request helper with the real sign-in state against the stand-in airline:
// tokens obtained, expired by the server, and refreshed once per call.
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "auth_test_support.h"

namespace tarnel::testing {
namespace {

using namespace std::chrono_literals;

class ApiWithTokensTest : public AuthTest {
 protected:
  ApiResponse echo(ApiRequest request) {
    ApiClient api(airline.base_url(), *HttpClient::create(), auth);
    return api.send_request(request);
  }
};

TEST_F(ApiWithTokensTest, ServerSideExpiryCostsOneRefreshAndOneResend) {
  seed_sign_in();
  ApiResponse r = echo({"POST", "/echo", {{"q", "a b"}}, json::parse(R"({"x":1})")});
  ASSERT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(
      json::dump(*r.value),
      R"({"method":"POST","query":[["q","a b"]],"body":"{\"x\":1}","contentType":"application/json"})");
  EXPECT_EQ(airline.refresh_grants(), 1u);

  // The server ends every session (after a system sleep, say): the cached
  // token still looks fresh here, the first call gets 401, refreshes and resends.
  airline.revoke_access_tokens();
  r = echo({"GET", "/echo", {}, std::nullopt});
  ASSERT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(airline.refresh_grants(), 2u);
  EXPECT_EQ(airline.server().requests().size(), 5u);  // token, echo, echo 401, token, echo

  // The refresh token itself revoked too: the sign-in ends and says so.
  airline.revoke_access_tokens();
  airline.revoke_refresh_tokens();
  r = echo({"GET", "/echo", {}, std::nullopt});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, RequestError::Kind::auth);
  EXPECT_EQ(format_request_error(*r.error), "Sign in to continue.");
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
}  // namespace tarnel::testing
