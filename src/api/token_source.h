#pragma once
// Where the request helper gets the pilot's access token (the sign-in state
// implements it).
#include <string>

#include "api/auth_error.h"
#include "base/result.h"

namespace tarnel {

// The token to put in a request, or why none could be had.
using AccessToken = Result<std::string, AuthError>;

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
