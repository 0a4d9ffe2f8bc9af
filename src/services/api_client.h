#pragma once
// The seam to the airline server: the request routine every server call goes
// through, and the outcome of a failed call.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_json.h"

namespace tarnel {

struct RequestError {
  enum class Kind { auth, message, network };
  Kind kind = Kind::network;
  std::string text;  // the sign-in error's sentence, or the message
  int status = 0;    // with Kind::message

  static RequestError auth(std::string sentence) { return {Kind::auth, std::move(sentence), 0}; }
  static RequestError message(std::string text, int status) {
    return {Kind::message, std::move(text), status};
  }
  static RequestError network() { return {Kind::network, {}, 0}; }
};

inline constexpr const char* kNetworkSentence =
    "Could not reach Tarnel Airlines. Check your connection and try again.";
inline constexpr const char* kSignInRequiredSentence = "Sign in to continue.";

// The sentence the pilot sees for a failed call.
std::string format_request_error(const RequestError& error);

struct ApiRequest {
  std::string method;  // "GET" or "POST"
  std::string path;    // appended to the API root
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<Json> body;
};

struct ApiResponse {
  std::optional<Json> value;          // a 2xx answer's body
  std::optional<RequestError> error;  // otherwise
};

// The airline API client: API root {base}/api/acars/v1, bearer token, one
// resend after a first 401. Calls `done` exactly once, from any thread.
class ApiClient {
 public:
  virtual ~ApiClient() = default;
  virtual void send_request(ApiRequest request, std::function<void(ApiResponse)> done) = 0;
};

}  // namespace tarnel
