#pragma once
// Sign-in through the system browser: OAuth 2.0 authorisation code with PKCE
// (S256) and a resource indicator, completed by the callback URL
// "tarnel-acars://auth/callback" that the desktop hands over as a deep link.
//
//   SignInService sign_in(auth, {.emit_auth_changed = ..., .show_main_window = ...,
//                                .spawn = ...});
//   links.open_url(sign_in.authorize_url());            // command sign_in
//   sign_in.handle_deep_link(R"(["tarnel-acars://auth/callback?code=..&state=.."])");
//
// The callback's outcome reaches the front end as one "auth-changed" event.
// Callbacks that report an error are believed only when their state matches
// the live pending sign-in; any page can open such a URL, so the others are
// dropped without a trace (no window, no event).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "auth/tokens.h"
#include "base/url.h"

namespace tarnel {

struct SignInHooks {
  // Broadcasts "auth-changed"; failures are the hook's to ignore.
  std::function<void(const AuthChange&)> emit_auth_changed;
  // Brings the main window forward; must not wait for the main loop.
  std::function<void()> show_main_window;
  // Runs the callback task (network and keychain) off the calling thread, on the blocking
  // pool; inline when empty.
  std::function<void(std::function<void()>)> spawn;
};

class SignInService {
 public:
  SignInService(std::shared_ptr<AuthState> auth, SignInHooks hooks);

  const std::shared_ptr<AuthState>& auth() const { return auth_; }

  // Stores a new pending sign-in (replacing any) and answers the authorise URL.
  std::string authorize_url();

  // One delivery of the deep-link facility: a JSON array of URL texts. A
  // payload that is not such an array, or holds anything that is not an
  // absolute URL, is dropped whole.
  void handle_deep_link(std::string_view payload);
  // One URL opened with the program (or from a delivery).
  void handle_callback_url(const Url& url);
  void handle_callback_url(std::string_view url_text);

  // The callback task: completes the sign-in and reports it. Blocks.
  void auth_callback(const Url& url);

  // Forgets the tokens and any pending sign-in, and tells the front end.
  void sign_out();
  // True when a refresh token is stored.
  bool signed_in();

 private:
  std::shared_ptr<AuthState> auth_;
  SignInHooks hooks_;
};

// `n` random bytes from the secure source, base64url without padding.
std::string random_token(std::size_t n);

// The value of the first query pair named exactly `key` (form-decoded).
std::optional<std::string> query_param(const Url& url, std::string_view key);

}  // namespace tarnel
