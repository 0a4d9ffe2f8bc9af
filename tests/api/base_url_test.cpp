#include "api/base_url.h"

#include <gtest/gtest.h>

#include "api/request_error.h"

namespace tarnel {
namespace {

TEST(ChooseBaseUrl, HttpsOrLoopbackHttpWithoutQueryFragmentOrUserinfo) {
  const std::string fallback = kDefaultBaseUrl;
  struct Case {
    std::optional<std::string> override_text;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {"not a url", fallback},
      {"https://air.example/base///", "https://air.example/base"},
      {"https://air.example", "https://air.example"},
      {"https://air.example:8443/x/", "https://air.example:8443/x"},
      {"http://localhost:8080/", "http://localhost:8080"},
      // The host is compared after normalisation; the text is kept as written.
      {"http://LOCALHOST:8080/", "http://LOCALHOST:8080"},
      {"HTTPS://Air.Example:443/Base/", "HTTPS://Air.Example:443/Base"},
      {"http://127.0.0.1:80", "http://127.0.0.1:80"},
      {"http://[0:0::1]:5000/", "http://[0:0::1]:5000"},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
      {"http://[::1]:5000/", "http://[::1]:5000"},
      {"http://air.example/", fallback},
      {"http://127.0.0.2/", fallback},
      {"ftp://localhost/", fallback},
      {"tarnel-acars://auth/callback", fallback},
      // The API root is appended to the base URL, so nothing may follow the path.
      {"https://air.example/?x=1", fallback},
      {"https://air.example/base?x=1", fallback},
      {"https://air.example/#frag", fallback},
      {"https://pilot:secret@air.example/", fallback},
      {"http://localhost@evil.example/", fallback},
      {" https://air.example", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override_text.value_or("<none>"));
    EXPECT_EQ(choose_base_url(c.override_text), c.expected);
  }
  EXPECT_EQ(fallback.find('/', 8), std::string::npos) << "the default is scheme and host only";
  EXPECT_EQ(fallback.rfind("https://", 0), 0u);
  EXPECT_EQ(api_root("https://air.example/base"), "https://air.example/base/api/acars/v1");
}

TEST(RequestErrorText, SentencesByStatusAndServerErrorBodies) {
  EXPECT_EQ(api_error_message(401), "Your session has ended. Sign in again.");
  EXPECT_EQ(api_error_message(403), "You do not have access to this.");
  EXPECT_EQ(api_error_message(404), "Not found.");
  EXPECT_EQ(api_error_message(409), "The request was not accepted.");
  EXPECT_EQ(api_error_message(302), "The request was not accepted.");
  EXPECT_EQ(api_error_message(500),
            "Tarnel Airlines is having trouble right now. Try again shortly.");
  EXPECT_EQ(api_error_message(503),
            "Tarnel Airlines is having trouble right now. Try again shortly.");

  EXPECT_EQ(read_api_error(R"({"error":"Bid taken","code":7})"), "Bid taken");
  EXPECT_EQ(read_api_error(R"( {"error":""} )"), "");
  EXPECT_EQ(read_api_error(R"({"error":"a","error":"b"})"), std::nullopt);
  EXPECT_EQ(read_api_error(R"({"error":null})"), std::nullopt);
  EXPECT_EQ(read_api_error(R"({"error":5})"), std::nullopt);
  EXPECT_EQ(read_api_error(R"({"message":"x"})"), std::nullopt);
  EXPECT_EQ(read_api_error(R"(["error"])"), std::nullopt);
  EXPECT_EQ(read_api_error(R"({"error":"x"} trailing)"), std::nullopt);
  EXPECT_EQ(read_api_error("<html>busy</html>"), std::nullopt);

  EXPECT_EQ(format_request_error(RequestError::network()),
            "Could not reach Tarnel Airlines. Check your connection and try again.");
  EXPECT_EQ(format_request_error(RequestError::auth(AuthError::keychain())),
            "Could not save your sign-in to the system keychain.");
  EXPECT_EQ(format_request_error(RequestError::message("Bid taken", 409)), "Bid taken");
}

}  // namespace
}  // namespace tarnel
