#pragma once
// The sign-in state: the access token in memory, the refresh token in the
// keychain, the pending browser sign-in, and the token endpoint.
//
// One per process, shared by the API client, the sign-in and the refresh loop.
// Every operation blocks the calling thread (keychain and network) and is safe
// from any thread. At most one refresh runs at a time; callers that find the
// token stale together wait in arrival order and take the first one's result.
//
// Sign-out and sign-in win over a refresh that was already under way: each
// bumps a generation, and a refresh that started under an older generation
// neither stores its tokens nor deletes the keychain item when the server
// rejects the old refresh token.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_client.h"
#include "api/token_source.h"
#include "auth/keychain.h"
#include "auth/tokens.h"
#include "base/clock.h"
#include "base/form.h"
#include "base/result.h"

namespace tarnel {

inline constexpr const char* kClientId = "tarnel-acars";
inline constexpr const char* kRedirectUri = "tarnel-acars://auth/callback";

// A browser sign-in that was started and not yet completed.
struct PendingSignIn {
  std::string state;          // 24 random bytes, base64url
  std::string code_verifier;  // 48 random bytes, base64url
  Clock::TimePoint started;
};

// The token endpoint's reply, or why there is none.
using TokenOutcome = Result<TokenResponse, AuthError>;

class AuthState final : public AccessTokenSource {
 public:
  // A token with this much time left, or less, is refreshed before use.
  static constexpr std::chrono::seconds kFreshMargin{60};
  // Lifetime of an access token whose reply has no expires_in.
  static constexpr std::chrono::seconds kDefaultLifetime{900};
  // Longer lifetimes are cut to this (an absurd expires_in must not overflow).
  static constexpr std::chrono::seconds kMaxLifetime{366 * 24 * 3600};
  // A pending sign-in is valid for less than this.
  static constexpr std::chrono::seconds kPendingValidity{900};

  AuthState(std::string base_url, HttpClient http, std::shared_ptr<Keychain> keychain,
            std::shared_ptr<Clock> clock);

  const std::string& base_url() const { return base_url_; }
  // {base}/api/acars, sent as `resource` with every token request.
  std::string auth_resource() const;
  // "refresh-token@" and the base URL's host (lower case, no port).
  const std::string& keychain_account() const { return account_; }
  Clock& clock() const { return *clock_; }

  // AccessTokenSource
  AccessToken access_token() override;
  void drop_access_token() override;

  // A new access token from the stored refresh token.
  AccessToken refresh_tokens();
  // One POST to {base}/api/auth/oauth2/token with these form fields.
  TokenOutcome post_token_request(const FormPairs& fields);
  // Keeps the tokens of a code exchange: writes the refresh token (required)
  // to the keychain, then caches the access token. Keychain error on failure,
  // and then nothing changes.
  std::optional<AuthError> store_sign_in(const TokenResponse& reply);
  // Deletes the keychain item and clears the cached token and any pending
  // sign-in.
  void forget_tokens();
  // The refresh token in the keychain; none when missing, unreadable, empty
  // or not UTF-8.
  std::optional<std::string> stored_refresh_token();
  // Time until the cached token expires (zero once past); none without one.
  std::optional<Clock::Duration> token_time_left() const;

  // The pending sign-in (see SignInService).
  void begin_sign_in(PendingSignIn pending);
  // True when a sign-in is pending, still valid, and has exactly this state.
  bool live_pending_state_is(std::string_view state) const;
  // Takes the pending sign-in out when it is live and its state is `state`;
  // otherwise leaves it and answers none.
  std::optional<PendingSignIn> take_pending_sign_in(std::optional<std::string_view> state);
  // Clears the pending sign-in when it is live with exactly this state;
  // answers whether it did.
  bool cancel_pending_sign_in(std::string_view state);

  // The background refresh: how long to sleep, and what to do after the sleep.
  Clock::Duration refresh_loop_wait() const;
  void refresh_loop_wake();

 private:
  bool fresh_locked(Clock::TimePoint now) const;
  bool live_locked(const PendingSignIn& p, Clock::TimePoint now) const;
  void cache_locked(const TokenResponse& reply, Clock::TimePoint now);
  void clear_locked();
  std::optional<std::string> fresh_token();
  bool changed_since(std::uint64_t generation) const;

  // Arrival-order lock held by a refresh from start to end.
  class FifoLock {
   public:
    void lock();
    void unlock();

   private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
  };

  const std::string base_url_;
  const std::string account_;
  HttpClient http_;
  std::shared_ptr<Keychain> keychain_;
  std::shared_ptr<Clock> clock_;

  // Short holds only, never across the network or the keychain.
  mutable std::mutex tokens_;
  std::optional<std::string> cached_token_;
  std::optional<Clock::TimePoint> expires_at_;
  std::optional<PendingSignIn> pending_;
  std::uint64_t generation_ = 0;  // bumped by sign-in and sign-out

  FifoLock refresh_lock_;
  // Orders keychain changes with the generation checks that guard them.
  std::mutex store_;
};

}  // namespace tarnel
