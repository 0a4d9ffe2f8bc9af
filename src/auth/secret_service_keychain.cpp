#include <libsecret/secret.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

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

  Result<std::optional<std::string>, std::string> read(const std::string& account) override {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                    "account", account.c_str(), nullptr);
    if (error != nullptr) {
      if (secret != nullptr) secret_password_free(secret);
      return fail(take_error(error, "read", account));
    }
    last_logged_.clear();
    if (secret == nullptr) return std::optional<std::string>();
    std::optional<std::string> out(secret);
    secret_password_free(secret);  // wipes the copy libsecret made
    return out;
  }

  Result<void, std::string> write(const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    const std::string label = "Tarnel DIDAD sign-in (" + account + ")";
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        "service", service_.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr) return fail(take_error(error, "write", account));
    if (ok != TRUE) return fail(std::string("the Secret Service did not store the item"));
    last_logged_.clear();
    return {};
  }

  Result<void, std::string> remove(const std::string& account) override {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr) return fail(take_error(error, "delete", account));
    last_logged_.clear();
    return {};
  }

 private:
  // Takes the error's message (freeing the error) and logs it with what was being done. The
  // refresh loop reads every few seconds: the same failure is logged once until another
  // outcome comes between.
  std::string take_error(GError* error, const char* doing, const std::string& account) {
    std::string why = error->message != nullptr ? error->message : "unknown keychain error";
    g_error_free(error);
    std::string line =
        std::string("keychain: could not ") + doing + " the item for " + account + ": " + why;
    if (line != last_logged_) std::fprintf(stderr, "%s\n", line.c_str());
    last_logged_ = std::move(line);
    return why;
  }

  std::string service_;
  std::mutex mutex_;
  std::string last_logged_;  // under mutex_
};

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain(std::string service) {
  return std::make_shared<SecretServiceKeychain>(std::move(service));
}

}  // namespace tarnel
