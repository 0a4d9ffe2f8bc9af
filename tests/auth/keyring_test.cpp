// Against a real Secret Service: run through scripts/test-env/with-keyring.sh,
// which gives each test its own session bus and unlocked gnome-keyring.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "auth/keychain.h"
#include "auth_test_support.h"

namespace tarnel::testing {
namespace {

// What `secret-tool lookup` finds for the program's item of this account.
std::optional<std::string> lookup_with_secret_tool(const std::string& account) {
  // Fixed command: the account names used here hold no shell characters.
  const std::string command =
      "secret-tool lookup service ver.odezeruzirarod.udiva account '" + account + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 256> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

TEST(SecretServiceKeychain, WritesReplacesReadsAndDeletesOneItemPerAccount) {
  auto keychain = make_secret_service_keychain();
  const std::string account = "refresh-token@air.example";
  EXPECT_EQ(*keychain->read(account), std::nullopt);
  ASSERT_TRUE(keychain->write(account, "rt-1").ok());
  ASSERT_TRUE(keychain->write(account, "rt-2 \xc3\xa9").ok());
  EXPECT_EQ(*keychain->read(account), "rt-2 \xc3\xa9");
  EXPECT_EQ(lookup_with_secret_tool(account), "rt-2 \xc3\xa9");

  ASSERT_TRUE(keychain->write("refresh-token@other.example", "rt-other").ok());
  keychain->remove(account);
  keychain->remove(account);  // already gone: not an error
  EXPECT_EQ(*keychain->read(account), std::nullopt);
  EXPECT_EQ(lookup_with_secret_tool(account), std::nullopt);
  EXPECT_EQ(*keychain->read("refresh-token@other.example"), "rt-other");
}

// The Secret Service's answer to a D-Bus call made with dbus-send; empty when it failed.
std::string ask_secret_service(const std::string& path, const std::string& method) {
  const std::string command = "dbus-send --session --print-reply --dest=org.freedesktop.secrets " +
                              path + " " + method + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  std::array<char, 256> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

// How many sessions the Secret Service has open (each one a key exchange with a client).
int open_sessions() {
  const std::string listing = ask_secret_service("/org/freedesktop/secrets/session",
                                                 "org.freedesktop.DBus.Introspectable.Introspect");
  int count = 0;
  for (size_t at = listing.find("<node name="); at != std::string::npos;
       at = listing.find("<node name=", at + 1))
    ++count;
  return count;
}

// Ends the keyring daemon of this session and starts another on the same keyring files, as a
// desktop session does when the daemon crashes or is updated. The wrapper's daemon is the
// one that serves the name at the start; the new one is ended when the test ends.
class RestartedKeyring {
 public:
  void restart() {
    const char* const restart = R"sh(set -e
      owner() { dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
        awk '/uint32/ {print $2}'; }
      old=$(owner); kill "$old"
      for _ in $(seq 200); do [ -z "$(owner)" ] && break; sleep 0.02; done
      printf %s "$TARNEL_KEYRING_PASSWORD" |
        gnome-keyring-daemon --unlock --components=secrets >/dev/null
      for _ in $(seq 200); do [ -n "$(owner)" ] && break; sleep 0.02; done
      [ -n "$(owner)" ])sh";
    ASSERT_EQ(std::system(restart), 0);
    restarted_ = true;
  }
  ~RestartedKeyring() {
    if (!restarted_) return;
    [[maybe_unused]] int status = std::system(
        "kill $(dbus-send --session --print-reply --dest=org.freedesktop.DBus "
        "/org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets "
        "2>/dev/null | awk '/uint32/ {print $2}') 2>/dev/null");
  }

 private:
  bool restarted_ = false;
};

// One connection and at most one session serve all of a keychain's calls, and a read that
// finds nothing needs no session at all (start-up while signed out).
TEST(SecretServiceKeychain, OneSessionServesEveryCallAndNoneIsOpenedToFindNothing) {
  auto keychain = make_secret_service_keychain();
  const std::string account = "refresh-token@air.example";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*keychain->read(account), std::nullopt);
  EXPECT_EQ(open_sessions(), 0);

  ASSERT_TRUE(keychain->write(account, "rt-1").ok());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*keychain->read(account), "rt-1");
  keychain->remove(account);
  EXPECT_EQ(*keychain->read(account), std::nullopt);
  EXPECT_EQ(open_sessions(), 1);
}

// After the Secret Service restarts, the keychain's session and objects mean nothing to the
// new one: the next call connects again instead of failing from then on.
TEST(SecretServiceKeychain, KeepsWorkingAfterTheSecretServiceRestarts) {
  auto keychain = make_secret_service_keychain();
  const std::string account = "refresh-token@air.example";
  ASSERT_TRUE(keychain->write(account, "rt-1").ok());
  ASSERT_EQ(*keychain->read(account), "rt-1");

  RestartedKeyring keyring;
  keyring.restart();
  auto read = keychain->read(account);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "rt-1");

  keyring.restart();
  ASSERT_TRUE(keychain->write(account, "rt-2").ok());
  EXPECT_EQ(lookup_with_secret_tool(account), "rt-2");
  keyring.restart();
  ASSERT_TRUE(keychain->remove(account).ok());
  EXPECT_EQ(lookup_with_secret_tool(account), std::nullopt);
}

class KeyringSignInTest : public AuthTest {
 protected:
  void SetUp() override {
    airline.start();
    keychain_impl = make_secret_service_keychain();
    make_real_auth();
  }
  void make_real_auth() {
    auth = std::make_shared<AuthState>(airline.base_url(), *HttpClient::create(), keychain_impl,
                                       clock);
    sign_in = std::make_unique<SignInService>(auth, log.hooks());
  }
  std::shared_ptr<Keychain> keychain_impl;
};

TEST_F(KeyringSignInTest, SignInLandsInTheKeyringAndSignOutRemovesIt) {
  deliver(browse(sign_in->authorize_url()));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(json::dump(events()[0].to_json()), R"({"signedIn":true,"error":null})");
  EXPECT_EQ(airline.code_grants(), 1u);

  const std::string account = "refresh-token@127.0.0.1";
  std::optional<std::string> in_keyring = lookup_with_secret_tool(account);
  ASSERT_TRUE(in_keyring);
  EXPECT_TRUE(airline.refresh_token_valid(*in_keyring));

  // After a restart only the keyring remains, and it is enough.
  make_real_auth();
  EXPECT_TRUE(sign_in->signed_in());
  ASSERT_TRUE(token_of(auth->access_token()));
  EXPECT_EQ(airline.refresh_grants(), 1u);

  sign_in->sign_out();
  EXPECT_EQ(json::dump(events().back().to_json()), R"({"signedIn":false,"error":null})");
  EXPECT_EQ(lookup_with_secret_tool(account), std::nullopt);
  EXPECT_FALSE(sign_in->signed_in());
}

TEST_F(KeyringSignInTest, RejectedRefreshDeletesTheItem) {
  ASSERT_TRUE(keychain_impl->write(auth->keychain_account(), "rt-revoked").ok());
  EXPECT_EQ(error_of(auth->access_token()), AuthError::sign_in_required());
  EXPECT_EQ(lookup_with_secret_tool(auth->keychain_account()), std::nullopt);
}

}  // namespace
}  // namespace tarnel::testing
