#pragma once
// The sign-in state: tokens in the system keychain and the browser sign-in.
#include <string>

namespace tarnel {

class SignIn {
 public:
  virtual ~SignIn() = default;
  // True when a refresh token is stored in the keychain (the token itself is
  // not used).
  virtual bool has_stored_refresh_token() = 0;
  // Prepares a pending sign-in and answers the authorise URL to open.
  virtual std::string authorize_url() = 0;
  // Forgets the keychain entry, the cached access token and any pending sign-in.
  virtual void forget_tokens() = 0;
  // URLs opened while the program runs, as the text of a JSON array.
  virtual void handle_deep_link(const std::string& urls_json) = 0;
  // One URL the program was launched with.
  virtual void handle_callback_url(const std::string& url) = 0;
  // Spawns the token refresh loop (runs until the process ends).
  virtual void start_token_refresh() = 0;
};

}  // namespace tarnel
