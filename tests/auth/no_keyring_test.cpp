// Without any Secret Service on the session bus: the sign-in cannot be kept,
// the pilot is told so, and the token is stored nowhere else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "auth/keychain.h"
#include "auth/secret_library.h"
#include "auth_test_support.h"
#include "mapped_library.h"

namespace tarnel::testing {
namespace {

class NoKeyringTest : public AuthTest {
 protected:
  void SetUp() override {
    home = std::filesystem::temp_directory_path() /
           ("tarnel-no-keyring-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    // Before the first bus connection of this process.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::unsetenv("DISPLAY");
    airline.start();
    auth = std::make_shared<AuthState>(airline.base_url(), *HttpClient::create(),
                                       make_secret_service_keychain(), clock);
    sign_in = std::make_unique<SignInService>(auth, log.hooks());
  }
  void TearDown() override { std::filesystem::remove_all(home); }

  std::filesystem::path home;
};

TEST_F(NoKeyringTest, SignInReportsTheKeychainAndKeepsNoPlaintextCopy) {
  deliver(browse(sign_in->authorize_url()));
  EXPECT_EQ(airline.code_grants(), 1u);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0],
            (AuthChange{false, "Could not save your sign-in to the system keychain."}));
  EXPECT_FALSE(auth->token_time_left()) << "the reply's access token is not used either";
  EXPECT_FALSE(sign_in->signed_in());
  EXPECT_EQ(error_of(auth->access_token()), AuthError::sign_in_required());

  // Nothing written under the home directory holds a token.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("rt-"), std::string::npos) << entry.path();
  }
}

// Each keychain call fails with the Secret Service's reason, so a caller can tell "nothing
// stored" from "could not ask".
TEST_F(NoKeyringTest, KeychainFailuresCarryTheirReason) {
  auto keychain = make_secret_service_keychain();
  auto read = keychain->read("refresh-token@127.0.0.1");
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(read.error().empty());
  auto write = keychain->write("refresh-token@127.0.0.1", "rt-secret");
  ASSERT_FALSE(write.ok());
  EXPECT_FALSE(write.error().empty());
  EXPECT_EQ(write.error().find("rt-secret"), std::string::npos);
  auto remove = keychain->remove("refresh-token@127.0.0.1");
  ASSERT_FALSE(remove.ok());
  EXPECT_FALSE(remove.error().empty());
}

bool libsecret_is_mapped() {
  return test::library_is_mapped("libsecret");
}

TEST(SecretLibraryTest, ALibraryThatCannotBeLoadedOrLacksTheEntryPointsIsNone) {
  EXPECT_EQ(secret::load("libtarnel-no-such-library.so.0"), nullptr);
  EXPECT_EQ(secret::load("libm.so.6"), nullptr);
}

TEST(SecretLibraryDeathTest, MakingAKeychainLoadsNothingItsFirstCallLoadsLibsecret) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process of its own, so no earlier test has loaded it.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnel-no-bus", 1);
        if (libsecret_is_mapped()) std::exit(2);
        auto keychain = make_secret_service_keychain();
        if (libsecret_is_mapped()) std::exit(3);
        // No bus: the call fails, with the service's reason rather than the library's.
        auto read = keychain->read("refresh-token@127.0.0.1");
        if (read.ok() || read.error().find("libsecret") != std::string::npos) std::exit(4);
        std::exit(libsecret_is_mapped() ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnel::testing
