/*
 * Runs the browser sign-in as an authorization code flow with PKCE. authorize_url() stores a
 * pending attempt in the shared AuthState and returns the address to open; the browser's answer
 * comes back as a deep link, is filtered on the caller's thread, and is finished by
 * auth_callback(), which may run elsewhere through the spawn hook. The state value links the two
 * halves, so authorize_url() must come first. Results are reported through the emit_auth_changed
 * hook.
 */
#include "auth/sign_in.h"

#include "base/base64.h"
#include "base/form.h"
#include "base/json.h"
#include "base/secure_random.h"
#include "base/sha256.h"

namespace tarnel {

// Base64 makes 4 characters of 3 bytes: 24 bytes give 32 characters and 48 give 64, with no
// padding needed.
std::string random_token(std::size_t n) {
  return base64url_encode(secure_random_bytes(n));
}

std::optional<std::string> query_param(const Url& url, std::string_view key) {
  if (!url.query) return std::nullopt;
  for (auto& [name, value] : form_urldecode_pairs(*url.query)) {
    // The first match wins when a key is repeated.
    if (name == key) return std::move(value);
  }
  return std::nullopt;
}

namespace {

bool is_callback(const Url& url) {
  return url.scheme == "tarnel-acars" && url.has_authority && url.host == "auth" &&
         url.path == "/callback";
}

}  // namespace

SignInService::SignInService(std::shared_ptr<AuthState> auth, SignInHooks hooks)
    : auth_(std::move(auth)), hooks_(std::move(hooks)) {}

std::string SignInService::authorize_url() {
  PendingSignIn pending;
  pending.code_verifier = random_token(48);
  pending.state = random_token(24);
  // The hash is over the encoded verifier text, the same text sent later in the exchange. The
  // browser sees only this challenge; the verifier stays in the pending attempt.
  const std::string challenge = base64url_encode(sha256(pending.code_verifier));
  const std::string url = auth_->base_url() + "/api/auth/oauth2/authorize?" +
                          form_urlencode_pairs({{"response_type", "code"},
                                                {"client_id", kClientId},
                                                {"redirect_uri", kRedirectUri},
                                                {"scope", "openid profile offline_access acars"},
                                                {"state", pending.state},
                                                {"code_challenge", challenge},
                                                {"code_challenge_method", "S256"},
                                                {"resource", auth_->auth_resource()}});
  pending.started = auth_->clock().now();
  // Stored before the URL is handed out, so no callback can arrive ahead of it. The move also has
  // to follow the last use of pending.state above.
  auth_->begin_sign_in(std::move(pending));
  return url;
}

// Expects a JSON array of URL strings and parses them all before acting on one: a number or an
// unparsable URL anywhere in the list drops the whole payload.
void SignInService::handle_deep_link(std::string_view payload) {
  std::optional<json::Value> doc = json::try_parse(payload);
  if (!doc || !doc->is_array()) return;
  std::vector<Url> urls;
  for (const json::Value& item : *doc) {
    if (!item.is_string()) return;
    std::optional<Url> url = parse_url(item.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  for (const Url& url : urls) handle_callback_url(url);
}

void SignInService::handle_callback_url(std::string_view url_text) {
  if (std::optional<Url> url = parse_url(url_text)) handle_callback_url(*url);
}

void SignInService::handle_callback_url(const Url& url) {
  if (!is_callback(url)) return;
  // Checked before the window is shown, so an error link that matches no live attempt has no
  // visible effect. This only peeks; auth_callback() checks again when it clears the attempt, as
  // it may have expired or been replaced by then.
  if (query_param(url, "error")) {
    std::optional<std::string> state = query_param(url, "state");
    if (!state || !auth_->live_pending_state_is(*state)) return;
  }
  if (hooks_.show_main_window) hooks_.show_main_window();
  // The task owns copies of everything it uses and builds its own service, so it may outlive this
  // object and the caller's URL.
  auto task = [auth = auth_, hooks = hooks_, url] {
    SignInService(auth, hooks).auth_callback(url);
  };
  if (hooks_.spawn) {
    hooks_.spawn(std::move(task));
  } else {
    // Without a spawn hook the token exchange blocks the calling thread.
    task();
  }
}

void SignInService::auth_callback(const Url& url) {
  std::optional<AuthError> outcome;
  const std::optional<std::string> state = query_param(url, "state");

  if (std::optional<std::string> error = query_param(url, "error")) {
    // Only the sign-in this program started may report its own failure.
    if (!state || !auth_->cancel_pending_sign_in(*state)) return;
    if (std::optional<std::string> description = query_param(url, "error_description")) {
      outcome = AuthError::other(std::move(*description));
    } else if (*error == "access_denied") {
      outcome = AuthError::other("Sign-in was cancelled.");
    } else {
      outcome = AuthError::other("Sign-in did not complete. Try again.");
    }
  } else if (std::optional<PendingSignIn> pending = auth_->take_pending_sign_in(state)) {
    std::optional<std::string> code = query_param(url, "code");
    if (!code) {
      outcome = AuthError::link_expired();
    } else {
      TokenOutcome exchanged = auth_->post_token_request({{"grant_type", "authorization_code"},
                                                          {"code", *code},
                                                          {"redirect_uri", kRedirectUri},
                                                          {"client_id", kClientId},
                                                          {"code_verifier", pending->code_verifier},
                                                          {"resource", auth_->auth_resource()}});
      if (!exchanged) {
        outcome = exchanged.error();
      } else {
        // A reply without a refresh token stores nothing: not a sign-in.
        outcome = auth_->store_sign_in(*exchanged);
      }
    }
  } else {
    outcome = AuthError::link_expired();
  }

  AuthChange change;
  if (outcome) {
    // A failed attempt does not end an earlier sign-in, so the keychain is asked instead of
    // assuming false.
    change.signed_in = auth_->stored_refresh_token().has_value();
    change.error = format_auth_error(*outcome);
  } else {
    change.signed_in = true;
  }
  if (hooks_.emit_auth_changed) hooks_.emit_auth_changed(change);
}

void SignInService::sign_out() {
  auth_->forget_tokens();
  if (hooks_.emit_auth_changed) hooks_.emit_auth_changed(AuthChange{false, std::nullopt});
}

// Reads the keychain on each call, so it can block. True means a refresh token is stored, not that
// the server would still accept it.
bool SignInService::signed_in() {
  return auth_->stored_refresh_token().has_value();
}

}  // namespace tarnel
