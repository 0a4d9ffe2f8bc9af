/*
 * Answers access-token requests from memory while the cached token is fresh, and otherwise trades
 * the keychain's refresh token for a new one over HTTP. The sign-in side shares this state: it
 * parks a pending sign-in here, takes it back on the callback, posts the code exchange and stores
 * the result. Locks are taken in the order refresh_lock_, store_, tokens_; none of them is
 * recursive, and the _locked helpers expect tokens_ to be held already. The generation counter
 * ties a slow refresh to the sign-in it began under.
 */
#include "auth/auth_state.h"

#include <algorithm>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/url.h"
#include "base/utf8.h"

namespace tarnel {

namespace {

// Scheme, port and path play no part, so base URLs on the same host share one keychain item. A URL
// that does not parse gives "refresh-token@" with nothing after it.
std::string account_for(const std::string& base_url) {
  std::optional<Url> url = parse_url(base_url);
  return std::string("refresh-token@") + (url ? url->host : std::string());
}

constexpr const char* kRejectedSentence = "Sign-in was rejected. Try again.";

}  // namespace

// With both counters at 0, the first caller draws ticket 0 and passes at once; the second draws 1
// and sleeps until unlock() raises serving_ to 1.
void AuthState::FifoLock::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void AuthState::FifoLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // All waiters share one condition variable, so all must wake: waking a single one could pick a
  // later ticket, which would sleep again while the next in line never hears.
  turn_.notify_all();
}

// account_ is computed from the member base_url_, since the parameter has been moved from by then;
// this needs base_url_ declared before account_.
AuthState::AuthState(std::string base_url, HttpClient http, std::shared_ptr<Keychain> keychain,
                     std::shared_ptr<Clock> clock)
    : base_url_(std::move(base_url)),
      account_(account_for(base_url_)),
      http_(std::move(http)),
      keychain_(std::move(keychain)),
      clock_(std::move(clock)) {}

std::string AuthState::auth_resource() const {
  std::string base = base_url_;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/acars";
}

// Strictly more than the margin: 61 seconds left is fresh, exactly 60 is not.
bool AuthState::fresh_locked(Clock::TimePoint now) const {
  return cached_token_ && expires_at_ && *expires_at_ > now && *expires_at_ - now > kFreshMargin;
}

bool AuthState::live_locked(const PendingSignIn& p, Clock::TimePoint now) const {
  return now - p.started < kPendingValidity;
}

void AuthState::cache_locked(const TokenResponse& reply, Clock::TimePoint now) {
  Clock::Duration lifetime = kDefaultLifetime;
  if (reply.expires_in) {
    // The cap is applied while the value is still unsigned, before the cast to a signed count. A
    // reply of 3600 stays 3600; anything above 31,622,400 seconds becomes that.
    const auto cap = static_cast<std::uint64_t>(kMaxLifetime.count());
    lifetime = std::chrono::seconds(static_cast<std::int64_t>(std::min(*reply.expires_in, cap)));
  }
  cached_token_ = reply.access_token;
  expires_at_ = now + lifetime;
}

void AuthState::clear_locked() {
  cached_token_.reset();
  expires_at_.reset();
  pending_.reset();
  ++generation_;
}

// Takes tokens_ itself, so call it without that lock. The answer holds only while the caller has
// store_, because sign-in and sign-out bump the generation under store_.
bool AuthState::changed_since(std::uint64_t generation) const {
  std::lock_guard lock(tokens_);
  return generation_ != generation;
}

std::optional<std::string> AuthState::fresh_token() {
  std::lock_guard lock(tokens_);
  if (fresh_locked(clock_->now())) return cached_token_;
  return std::nullopt;
}

AccessToken AuthState::access_token() {
  // This path skips refresh_lock_, so a caller with a fresh token does not queue behind a refresh
  // that is waiting for the server.
  if (auto token = fresh_token()) return std::move(*token);
  return refresh_tokens();
}

// Leaves the generation and the keychain alone: the sign-in stands, and the next access_token()
// refreshes.
void AuthState::drop_access_token() {
  std::lock_guard lock(tokens_);
  cached_token_.reset();
  expires_at_.reset();
}

std::optional<Clock::Duration> AuthState::token_time_left() const {
  std::lock_guard lock(tokens_);
  if (!cached_token_ || !expires_at_) return std::nullopt;
  const Clock::TimePoint now = clock_->now();
  return *expires_at_ > now ? *expires_at_ - now : Clock::Duration::zero();
}

AccessToken AuthState::refresh_tokens() {
  std::lock_guard refresh(refresh_lock_);

  std::uint64_t generation = 0;
  {
    std::lock_guard lock(tokens_);
    // Someone who held the lock before us may have refreshed already.
    if (fresh_locked(clock_->now())) return *cached_token_;
    // Noted before the keychain is read. If it were noted after, a sign-in landing in between
    // would pair the old refresh token with the new generation, and a rejection would then delete
    // the new sign-in's item.
    generation = generation_;
  }

  std::optional<std::string> refresh_token = stored_refresh_token();
  if (!refresh_token) return fail(AuthError::sign_in_required());

  TokenOutcome outcome = post_token_request({{"grant_type", "refresh_token"},
                                             {"refresh_token", *refresh_token},
                                             {"client_id", kClientId},
                                             {"resource", auth_resource()}});
  refresh_token.reset();

  // A sign-in or sign-out that happened while we waited for the server stands:
  // our answer is about a refresh token that is no longer the current one.
  auto superseded = [&]() -> AccessToken {
    // After a new sign-in this finds the token it cached; after a sign-out the cache is empty and
    // the caller is told to sign in.
    if (auto token = fresh_token()) return std::move(*token);
    return fail(AuthError::sign_in_required());
  };

  if (!outcome) {
    // Other failures, such as a network error, say nothing about the refresh token, so it stays
    // stored for a later try.
    if (outcome.error().kind != AuthError::Kind::sign_in_required) return fail(outcome.error());
    // Held from the check through the removal, so that no sign-in can write its token in between
    // and have it deleted.
    std::lock_guard store(store_);
    if (changed_since(generation)) return superseded();
    keychain_->remove(account_);
    std::lock_guard lock(tokens_);
    clear_locked();
    return fail(AuthError::sign_in_required());
  }

  std::lock_guard store(store_);
  if (changed_since(generation)) return superseded();
  // A reply without a refresh token leaves the stored one in use. A replacement is written first,
  // and a failed write returns before the access token is cached.
  if (outcome->refresh_token && !keychain_->write(account_, *outcome->refresh_token).ok()) {
    return fail(AuthError::keychain());
  }
  std::lock_guard lock(tokens_);
  cache_locked(*outcome, clock_->now());
  return *cached_token_;
}

std::optional<AuthError> AuthState::store_sign_in(const TokenResponse& reply) {
  if (!reply.refresh_token) return AuthError::other("Sign-in did not complete. Try again.");
  std::lock_guard store(store_);
  if (!keychain_->write(account_, *reply.refresh_token).ok()) return AuthError::keychain();
  std::lock_guard lock(tokens_);
  cache_locked(reply, clock_->now());
  ++generation_;  // a refresh still under way belongs to the previous sign-in
  return std::nullopt;
}

void AuthState::forget_tokens() {
  std::lock_guard store(store_);
  keychain_->remove(account_);
  std::lock_guard lock(tokens_);
  clear_locked();
}

std::optional<std::string> AuthState::stored_refresh_token() {
  // An unreadable keychain counts as nothing stored (the keychain logged why).
  Result<std::optional<std::string>, std::string> read = keychain_->read(account_);
  if (!read) return std::nullopt;
  std::optional<std::string> token = std::move(read).value();
  if (!token || token->empty() || !is_valid_utf8(*token)) return std::nullopt;
  return token;
}

TokenOutcome AuthState::post_token_request(const FormPairs& fields) {
  HttpRequest request;
  request.method = "POST";
  // Callers see sign_in_required solely for invalid_grant, the one answer that makes
  // refresh_tokens() delete the keychain item.
  request.url = base_url_ + "/api/auth/oauth2/token";
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_urlencode_pairs(fields);

  std::optional<HttpResponse> answer = http_.perform(request);
  request.body.reset();
  if (!answer) return fail(AuthError::network());
  const int status = answer->status;

  if (status >= 200 && status <= 299) {
    if (answer->body_complete) {
      try {
        return json::parse_as<TokenResponse>(answer->body);
      } catch (const json::Error&) {
      }
    }
    return fail(AuthError::other("Unexpected response from Tarnel Airlines."));
  }
  // Decided before the body is looked at, so a server failure counts as a network error and cannot
  // end the sign-in, whatever its body says.
  if (status >= 500 && status <= 599) return fail(AuthError::network());

  if (answer->body_complete) {
    try {
      TokenError error = json::parse_as<TokenError>(answer->body);
      if (error.error == "invalid_grant") return fail(AuthError::sign_in_required());
      if (error.error_description)
        return fail(AuthError::other(std::move(*error.error_description)));
    } catch (const json::Error&) {
    }
  }
  return fail(AuthError::other(kRejectedSentence));
}

void AuthState::begin_sign_in(PendingSignIn pending) {
  std::lock_guard lock(tokens_);
  // Replaces an earlier attempt, whose callback then no longer matches.
  pending_ = std::move(pending);
}

bool AuthState::live_pending_state_is(std::string_view state) const {
  std::lock_guard lock(tokens_);
  return pending_ && live_locked(*pending_, clock_->now()) && pending_->state == state;
}

std::optional<PendingSignIn> AuthState::take_pending_sign_in(
    std::optional<std::string_view> state) {
  std::lock_guard lock(tokens_);
  if (!pending_ || !live_locked(*pending_, clock_->now())) return std::nullopt;
  // A wrong or absent state leaves the attempt in place, so the genuine callback can still
  // complete it.
  if (!state || pending_->state != *state) return std::nullopt;
  std::optional<PendingSignIn> out = std::move(pending_);
  // Moving from an optional leaves it engaged; without the reset the same callback could be taken
  // twice.
  pending_.reset();
  return out;
}

bool AuthState::cancel_pending_sign_in(std::string_view state) {
  std::lock_guard lock(tokens_);
  if (!pending_ || !live_locked(*pending_, clock_->now()) || pending_->state != state) return false;
  pending_.reset();
  return true;
}

Clock::Duration AuthState::refresh_loop_wait() const {
  constexpr Clock::Duration kIdle = std::chrono::seconds(5);
  std::optional<Clock::Duration> left = token_time_left();
  if (!left || *left <= kFreshMargin) return kIdle;
  // With 900 seconds left the wait is 840, ending just as the token stops being fresh. With 62
  // left the difference is 2, raised to 5 so the loop does not spin.
  return std::max<Clock::Duration>(*left - kFreshMargin, kIdle);
}

void AuthState::refresh_loop_wake() {
  if (!stored_refresh_token()) return;  // signed out: nothing to refresh
  std::optional<Clock::Duration> left = token_time_left();
  if (left && *left > kFreshMargin) return;  // a request refreshed meanwhile
  refresh_tokens();                          // failures are silent; the next wake-up tries again
}

}  // namespace tarnel
