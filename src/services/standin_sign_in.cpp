// Sign-in before the airline client exists: the keychain holds nothing, so
// nobody is signed in. The authorise URL is built as the real one is, so the
// browser can be opened; completing a sign-in needs the token exchange that
// comes with the airline client.
#include <mutex>

#include "base/base64.h"
#include "base/form.h"
#include "base/secure_random.h"
#include "base/sha256.h"
#include "base/url.h"
#include "event_emitter.h"
#include "ports/app_control.h"
#include "services/standins.h"

namespace tarnel {
namespace {

std::string random_token(size_t n) {
  return base64url_encode(secure_random_bytes(n));
}

class StandinSignIn final : public SignIn {
 public:
  StandinSignIn(std::string base_url, std::shared_ptr<EventEmitter> events,
                std::shared_ptr<AppControl> app)
      : base_url_(std::move(base_url)), events_(std::move(events)), app_(std::move(app)) {}

  bool has_stored_refresh_token() override { return false; }

  std::string authorize_url() override {
    std::string verifier = random_token(48);
    std::string state = random_token(24);
    Sha256Digest digest = sha256(verifier);
    std::string challenge = base64url_encode(ByteView(digest));
    {
      std::lock_guard lock(mutex_);
      pending_state_ = state;
    }
    const FormPairs pairs = {
        {"response_type", "code"},
        {"client_id", "tarnel-acars"},
        {"redirect_uri", "tarnel-acars://auth/callback"},
        {"scope", "openid profile offline_access acars"},
        {"state", state},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"resource", base_url_ + "/api/acars"},
    };
    return base_url_ + "/api/auth/oauth2/authorize?" + form_urlencode_pairs(pairs);
  }

  void forget_tokens() override {
    std::lock_guard lock(mutex_);
    pending_state_.clear();
  }

  void handle_deep_link(const std::string& urls_json) override {
    ParsedJson parsed = parse_json_strict(urls_json);
    if (!parsed.value || !parsed.value->is_array()) return;
    for (const auto& url : *parsed.value)
      if (url.is_string()) handle_callback_url(url.get<std::string>());
  }

  void handle_callback_url(const std::string& url) override {
    std::optional<Url> parsed = parse_url(url);
    if (!parsed || parsed->scheme != "tarnel-acars" || parsed->host != "auth" ||
        parsed->path != "/callback")
      return;
    if (app_) app_->show_main_window();
    // The code exchange is not available: the sign-in cannot complete.
    Json change = Json::object();
    change["signedIn"] = false;
    change["error"] = kNetworkSentence;
    if (events_) events_->emit("auth-changed", change);
  }

  void start_token_refresh() override {}  // nothing stored, nothing to refresh

 private:
  std::string base_url_;
  std::shared_ptr<EventEmitter> events_;
  std::shared_ptr<AppControl> app_;
  std::mutex mutex_;
  std::string pending_state_;
};

class OfflineApiClient final : public ApiClient {
 public:
  explicit OfflineApiClient(std::shared_ptr<SignIn> sign_in) : sign_in_(std::move(sign_in)) {}

  void send_request(ApiRequest, std::function<void(ApiResponse)> done) override {
    // The token comes first: without a stored refresh token there is none to
    // send, and with one the token endpoint cannot be reached.
    if (!sign_in_->has_stored_refresh_token())
      return done({std::nullopt, RequestError::auth(kSignInRequiredSentence)});
    done({std::nullopt, RequestError::network()});
  }

 private:
  std::shared_ptr<SignIn> sign_in_;
};

}  // namespace

std::shared_ptr<SignIn> make_standin_sign_in(std::string base_url,
                                             std::shared_ptr<EventEmitter> events,
                                             std::shared_ptr<AppControl> app) {
  return std::make_shared<StandinSignIn>(std::move(base_url), std::move(events), std::move(app));
}

std::shared_ptr<ApiClient> make_offline_api_client(std::shared_ptr<SignIn> sign_in) {
  return std::make_shared<OfflineApiClient>(std::move(sign_in));
}

}  // namespace tarnel
