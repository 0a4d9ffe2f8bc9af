// Against a real Secret Service: run through scripts/test-env/with-keyring.sh,
// which gives each test its own session bus and unlocked gnome-keyring.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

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
