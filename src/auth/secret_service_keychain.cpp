#include <libsecret/secret.h>

#include <mutex>

#include "auth/keychain.h"

namespace tarnel {

namespace {

// Items are found by their two attributes alone, whatever schema name wrote them.
const SecretSchema* schema() {
  static const SecretSchema s = {"ver.odezeruzirarod.udiva.Password",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SecretSchemaAttributeType(0)},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string service) : service_(std::move(service)) {}

  std::optional<std::string> read(const std::string& account) override {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                    "account", account.c_str(), nullptr);
    if (error != nullptr) g_error_free(error);  // a failed read counts as nothing stored
    if (secret == nullptr) return std::nullopt;
    std::string out(secret);
    secret_password_free(secret);  // wipes the copy libsecret made
    return out;
  }

  bool write(const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    const std::string label = "Tarnel DIDAD sign-in (" + account + ")";
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        "service", service_.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr) g_error_free(error);
    return ok == TRUE;
  }

  void remove(const std::string& account) override {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr) g_error_free(error);
  }

 private:
  std::string service_;
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain(std::string service) {
  return std::make_shared<SecretServiceKeychain>(std::move(service));
}

}  // namespace tarnel
