/*
 * Fills a table of typed function pointers from libsecret by symbol name, which the keychain then
 * calls through.
 */
#include "auth/secret_library.h"

#include "base/system_library.h"

namespace tarnel::secret {

const Library* load(const char* name) {
  // GLib and GObject, which the program links itself, are the copies the library binds to.
  return open_system_library<Library>(name, [](const SymbolBinder& bind, Library& lib) {
    // Stops at the first name that cannot be bound; load() then answers null, so a caller never
    // gets a partly filled table.
    return bind("secret_service_get_sync", lib.service_get_sync) &&
           bind("secret_service_lookup_sync", lib.service_lookup_sync) &&
           bind("secret_service_store_sync", lib.service_store_sync) &&
           bind("secret_service_clear_sync", lib.service_clear_sync) &&
           bind("secret_service_disconnect", lib.service_disconnect) &&
           bind("secret_value_new", lib.value_new) && bind("secret_value_get", lib.value_get) &&
           bind("secret_value_get_content_type", lib.value_get_content_type) &&
           bind("secret_value_unref", lib.value_unref) &&
           bind("secret_attributes_build", lib.attributes_build) &&
           bind("g_io_error_quark", lib.io_error_quark) &&
           bind("g_dbus_error_quark", lib.dbus_error_quark);
  });
}

const Library* library() {
  // The static's initialization runs once, with concurrent first callers waiting for it. A null
  // result is kept too, so a failed load is not retried in this process.
  static const Library* const loaded = load(kLibraryName);
  return loaded;
}

}  // namespace tarnel::secret
