#pragma once
// What the token endpoint answers, and the "auth-changed" event's payload.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace tarnel {

// The body of a 2xx reply of the token endpoint.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;  // an empty text counts as none
  std::optional<std::uint64_t> expires_in;   // seconds

  static TokenResponse from_json(const json::Value& v);
};

// The body of any other reply.
struct TokenError {
  std::optional<std::string> error;
  std::optional<std::string> error_description;

  static TokenError from_json(const json::Value& v);
};

// Payload of the front-end event "auth-changed": {"signedIn":...,"error":...}.
struct AuthChange {
  bool signed_in = false;
  std::optional<std::string> error;

  json::Value to_json() const;
  friend bool operator==(const AuthChange&, const AuthChange&) = default;
};

inline constexpr const char* kAuthChangedEvent = "auth-changed";

}  // namespace tarnel
