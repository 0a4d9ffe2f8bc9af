#pragma once
// The system keychain: one secret per account under one service name.
#include <memory>
#include <optional>
#include <string>

namespace tarnel {

// The service name of the program's items (its application identifier).
inline constexpr const char* kKeychainService = "ver.odezeruzirarod.udiva";

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The stored secret; none when there is no item or it cannot be read.
  virtual std::optional<std::string> read(const std::string& account) = 0;
  // Creates the item or replaces its secret. False when it could not be
  // written; nothing is ever stored anywhere else instead.
  virtual bool write(const std::string& account, const std::string& secret) = 0;
  // Deletes the item; a missing item or a failure is not reported.
  virtual void remove(const std::string& account) = 0;
};

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
// Calls block on the session bus; run them off the main loop where possible.
std::shared_ptr<Keychain> make_secret_service_keychain(std::string service = kKeychainService);

}  // namespace tarnel
