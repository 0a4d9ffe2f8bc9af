#pragma once
// Shared by the sign-in and token tests: an in-memory keychain, the stand-in
// airline, a manual clock and a recorder for the sign-in's hooks.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "airline/airline.h"
#include "auth/auth_state.h"
#include "auth/keychain.h"
#include "auth/sign_in.h"
#include "base/clock_manual.h"
#include "kit/test_client.h"

namespace tarnel::testing {

class MemoryKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>, std::string> read(const std::string& account) override {
    std::lock_guard lock(mutex_);
    ++reads;
    auto it = items.find(account);
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void, std::string> write(const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    if (fail_writes) return fail(std::string("the test keychain refuses writes"));
    items[account] = secret;
    return {};
  }
  Result<void, std::string> remove(const std::string& account) override {
    std::lock_guard lock(mutex_);
    items.erase(account);
    return {};
  }
  std::optional<std::string> get(const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = items.find(account);
    return it == items.end() ? std::nullopt : std::optional(it->second);
  }

  std::map<std::string, std::string> items;
  bool fail_writes = false;
  int reads = 0;

 private:
  std::mutex mutex_;
};

// The token of an answer, or none; the error of an answer, or none.
inline std::optional<std::string> token_of(const AccessToken& t) {
  return t.ok() ? std::optional<std::string>(*t) : std::nullopt;
}
inline std::optional<AuthError> error_of(const AccessToken& t) {
  return t.ok() ? std::nullopt : std::optional<AuthError>(t.error());
}

// What the sign-in told the rest of the program.
struct HookLog {
  std::mutex mutex;
  std::vector<AuthChange> events;
  int windows = 0;

  SignInHooks hooks() {
    return {[this](const AuthChange& c) {
              std::lock_guard lock(mutex);
              events.push_back(c);
            },
            [this] {
              std::lock_guard lock(mutex);
              ++windows;
            },
            {}};  // callback tasks run inline, so tests see their outcome at once
  }
};

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    airline.start();
    make_auth(airline.base_url());
  }
  void make_auth(const std::string& base_url, HttpSettings settings = {}) {
    auth = std::make_shared<AuthState>(base_url, *HttpClient::create(settings), keychain, clock);
    sign_in = std::make_unique<SignInService>(auth, log.hooks());
  }
  std::optional<std::string> stored() { return keychain->get(auth->keychain_account()); }
  void store(const std::string& token) { keychain->items[auth->keychain_account()] = token; }
  // Signed in as after a browser sign-in: a refresh token the server knows.
  std::string seed_sign_in() {
    std::string token = airline.issue_refresh_token();
    store(token);
    return token;
  }

  // The browser: opens the authorise URL, answers the 302's Location.
  std::string browse(const std::string& authorize_url) {
    const std::string prefix = airline.base_url();
    EXPECT_EQ(authorize_url.rfind(prefix, 0), 0u);
    auto r = standin::http_request(
        airline.server().port(), {.method = "GET", .target = authorize_url.substr(prefix.size())});
    EXPECT_EQ(r.outcome, standin::ClientOutcome::ok);
    EXPECT_EQ(r.response.status, 302) << r.response.body;
    return r.response.headers.get("location").value_or("");
  }
  void deliver(const std::string& url) {
    sign_in->handle_deep_link(json::dump(json::Value::array({url})));
  }
  std::vector<AuthChange> events() {
    std::lock_guard lock(log.mutex);
    return log.events;
  }

  standin::StandinAirline airline;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<AuthState> auth;
  HookLog log;
  std::unique_ptr<SignInService> sign_in;
};

}  // namespace tarnel::testing
