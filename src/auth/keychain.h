#pragma once
// The system keychain: one secret per account under one service name.
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace tarnel {

// The service name of the program's items (its application identifier).
inline constexpr const char* kKeychainService = "ver.odezeruzirarod.udiva";

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The stored secret; none when there is no item. Fails with the keychain's
  // reason when it could not be asked (no Secret Service, a locked collection).
  virtual Result<std::optional<std::string>, std::string> read(const std::string& account) = 0;
  // Creates the item or replaces its secret. Fails with the reason when it
  // could not be written; nothing is ever stored anywhere else instead.
  virtual Result<void, std::string> write(const std::string& account,
                                          const std::string& secret) = 0;
  // Deletes the item; a missing item is not a failure.
  virtual Result<void, std::string> remove(const std::string& account) = 0;
  // Sets up what the calls share (a connection), so that the first call does not wait for
  // it. Blocks like the calls; a failure is left for the next call to report.
  virtual void connect() {}
};

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
// Calls block on the session bus: run them on the blocking pool. One connection
// serves every call, with an encrypted session opened when a secret is first
// sent or received; after the service restarts, the next call connects anew.
// Every failure is also written to stderr with its reason (never the secret).
std::shared_ptr<Keychain> make_secret_service_keychain(std::string service = kKeychainService);

}  // namespace tarnel
