#pragma once
// The outcome of a failed call to the airline server, and the fixed sentences
// in which it reaches the pilot.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/auth_error.h"

namespace tarnel {

inline constexpr const char* kNetworkSentence =
    "Could not reach Tarnel Airlines. Check your connection and try again.";
inline constexpr const char* kSignInRequiredSentence = "Sign in to continue.";
inline constexpr const char* kUnexpectedResponseSentence =
    "Unexpected response from Tarnel Airlines.";

struct RequestError {
  enum class Kind {
    auth,     // no access token could be had; nothing was sent
    message,  // the server answered with a failure, or unreadably
    network,  // no answer came
  };
  Kind kind = Kind::network;
  std::string text;                     // the sentence for the pilot (auth: the sign-in error's)
  int status = 0;                       // the HTTP status, with Kind::message
  std::optional<AuthError> auth_error;  // with Kind::auth
  std::string detail;  // with Kind::network: why no answer came, for the log (never shown)

  static RequestError auth(AuthError error) {
    std::string sentence = format_auth_error(error);
    return {Kind::auth, std::move(sentence), 0, std::move(error)};
  }
  static RequestError message(std::string text, int status) {
    return {Kind::message, std::move(text), status, std::nullopt};
  }
  static RequestError network(std::string detail = {}) {
    return {Kind::network, {}, 0, std::nullopt, std::move(detail)};
  }
};

// The pilot-facing text of a failed call.
std::string format_request_error(const RequestError& error);

// The sentence for a failed status when the body carries no {"error": ...}.
std::string api_error_message(int status);

// The server's error body: a JSON object whose "error" is a string (other keys
// skipped). None for anything else, including a key given twice.
std::optional<std::string> read_api_error(std::string_view body);

}  // namespace tarnel
