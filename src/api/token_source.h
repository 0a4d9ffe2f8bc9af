#pragma once
// Where the request helper gets the pilot's access token (the sign-in state
// implements it).
#include <optional>
#include <string>

#include "api/auth_error.h"

namespace tarnel {

struct AccessToken {
  std::optional<std::string> token;  // set on success
  std::optional<AuthError> error;    // otherwise
};

class AccessTokenSource {
 public:
  virtual ~AccessTokenSource() = default;
  // A token to put in a request, refreshed first when missing or about to
  // expire. Blocks while a refresh runs.
  virtual AccessToken access_token() = 0;
  // Forgets the cached access token (after a 401), so the next access_token()
  // gets a new one.
  virtual void drop_access_token() = 0;
};

}  // namespace tarnel
