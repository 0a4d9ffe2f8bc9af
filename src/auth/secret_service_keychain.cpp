#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/keychain.h"
#include "auth/secret_library.h"
#include "base/glib_handle.h"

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

// The stored text of a secret, by the rule libsecret's own password calls use: "text/plain",
// or an untyped value that is valid UTF-8 (older keyrings wrote passwords so).
std::optional<std::string> password_text(const secret::Library& lib, SecretValue* value) {
  gsize length = 0;
  const gchar* data = lib.value_get(value, &length);
  const gchar* type = lib.value_get_content_type(value);
  const bool text = type != nullptr && std::strcmp(type, "text/plain") == 0;
  const bool untyped = type == nullptr || std::strcmp(type, "application/octet-stream") == 0;
  if (!text && !(untyped && g_utf8_validate(data, static_cast<gssize>(length), nullptr)))
    return std::nullopt;
  return std::string(data, length);
}

// Errors of a connection to a Secret Service that is gone: it left the bus, or it restarted
// and our session and object paths mean nothing to the new one, whose "no such session"
// comes as a remote error libsecret does not map (the ones it maps, such as a locked item,
// are answers of a live service). A service that does not answer in time is not gone:
// asking it again would only double the wait.
bool service_lost(const secret::Library& lib, const GError& error) {
  if (error.domain == lib.dbus_error_quark()) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
        return true;
      default:
        return false;
    }
  }
  return g_error_matches(&error, lib.io_error_quark(), G_IO_ERROR_CLOSED) ||
         g_error_matches(&error, lib.io_error_quark(), G_IO_ERROR_DBUS_ERROR);
}

// A secret value, wiped and freed by libsecret when it goes.
using ValueHandle = std::unique_ptr<SecretValue, decltype(&secret_value_unref)>;

constexpr const char* kNoLibrary = "the Secret Service library (libsecret) could not be loaded";

// One connection to the Secret Service for the life of the keychain: the proxy and its
// encrypted session are set up on first use and then serve every call. The session (a
// key exchange) is opened only when a secret crosses the bus, so reading while signed
// out costs one search. When the service restarts, the next call reconnects once.
class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string service) : service_name_(std::move(service)) {}

  void connect() override {
    std::lock_guard lock(mutex_);
    const secret::Library* lib = secret::library();
    if (lib != nullptr && !service_)
      service_.reset(lib->service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr));
  }

  Result<std::optional<std::string>, std::string> read(const std::string& account) override {
    std::lock_guard lock(mutex_);
    const secret::Library* lib = secret::library();
    if (lib == nullptr) return fail(log_failure("read", account, kNoLibrary));
    ValueHandle value(nullptr, lib->value_unref);
    std::optional<std::string> why =
        call(*lib, "read", account, [&](SecretService* service, GHashTable* attributes) {
          GErrorHandle error;
          value.reset(
              lib->service_lookup_sync(service, schema(), attributes, nullptr, out_ptr(error)));
          return error;
        });
    if (why) return fail(std::move(*why));
    if (!value) return std::optional<std::string>();
    return password_text(*lib, value.get());  // the value's copy is wiped when it goes
  }

  Result<void, std::string> write(const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    const secret::Library* lib = secret::library();
    if (lib == nullptr) return fail(log_failure("write", account, kNoLibrary));
    const std::string label = "Tarnel DIDAD sign-in (" + account + ")";
    ValueHandle value(lib->value_new(secret.c_str(), -1, "text/plain"), lib->value_unref);
    std::optional<std::string> why =
        call(*lib, "write", account, [&](SecretService* service, GHashTable* attributes) {
          GErrorHandle error;
          const gboolean ok =
              lib->service_store_sync(service, schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), value.get(), nullptr, out_ptr(error));
          if (!error && ok != TRUE)
            g_set_error_literal(out_ptr(error), lib->io_error_quark(), G_IO_ERROR_FAILED,
                                "the Secret Service did not store the item");
          return error;
        });
    if (why) return fail(std::move(*why));
    return {};
  }

  Result<void, std::string> remove(const std::string& account) override {
    std::lock_guard lock(mutex_);
    const secret::Library* lib = secret::library();
    if (lib == nullptr) return fail(log_failure("delete", account, kNoLibrary));
    std::optional<std::string> why =
        call(*lib, "delete", account, [&](SecretService* service, GHashTable* attributes) {
          GErrorHandle error;
          lib->service_clear_sync(service, schema(), attributes, nullptr, out_ptr(error));
          return error;
        });
    if (why) return fail(std::move(*why));
    return {};
  }

 private:
  using Call = std::function<GErrorHandle(SecretService*, GHashTable*)>;

  // Runs one call on the connection (made first when there is none); a connection found
  // lost is replaced and the call made again, once. Answers the reason of a failure.
  std::optional<std::string> call(const secret::Library& lib, const char* doing,
                                  const std::string& account, const Call& run) {
    GHashTableHandle attributes(lib.attributes_build(schema(), "service", service_name_.c_str(),
                                                     "account", account.c_str(), nullptr));
    for (int attempt = 0;; ++attempt) {
      const bool reused = service_ != nullptr;
      if (!service_) {
        GErrorHandle error;
        service_.reset(lib.service_get_sync(SECRET_SERVICE_NONE, nullptr, out_ptr(error)));
        if (!service_) return log_failure(doing, account, error);
      }
      GErrorHandle error = run(service_.get(), attributes.get());
      if (!error) {
        last_logged_.clear();
        return std::nullopt;
      }
      if (!reused || attempt > 0 || !service_lost(lib, *error)) {
        return log_failure(doing, account, error);
      }
      // libsecret keeps the same proxy as the process's default: drop both.
      service_.reset();
      lib.service_disconnect();
    }
  }

  // The error's message, logged with what was being done.
  std::string log_failure(const char* doing, const std::string& account,
                          const GErrorHandle& error) {
    return log_failure(doing, account, error_message(error, "unknown keychain error"));
  }

  // The refresh loop reads every few seconds: the same failure is logged once until another
  // outcome comes between.
  std::string log_failure(const char* doing, const std::string& account, std::string why) {
    std::string line =
        std::string("keychain: could not ") + doing + " the item for " + account + ": " + why;
    if (line != last_logged_) std::fprintf(stderr, "%s\n", line.c_str());
    last_logged_ = std::move(line);
    return why;
  }

  const std::string service_name_;
  std::mutex mutex_;
  GObjectHandle<SecretService> service_;  // under mutex_
  std::string last_logged_;               // under mutex_
};

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain(std::string service) {
  return std::make_shared<SecretServiceKeychain>(std::move(service));
}

}  // namespace tarnel
