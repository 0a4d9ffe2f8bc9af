#pragma once
// libsecret, loaded when the keychain is first used instead of with the program. It brings
// GIO and some ten libraries of its own whose loading cost every start several
// milliseconds before any code of the program ran; loaded by the keychain's first use, on
// the blocking pool, it comes in beside the rest of start-up. Only the keychain includes
// this (it needs libsecret's headers).
#include <libsecret/secret.h>

namespace tarnel::secret {

// The entry points the keychain calls, taken from the loaded library (GIO's error domains
// come with it, as libsecret links GIO).
struct Library {
  decltype(&secret_service_get_sync) service_get_sync;
  decltype(&secret_service_lookup_sync) service_lookup_sync;
  decltype(&secret_service_store_sync) service_store_sync;
  decltype(&secret_service_clear_sync) service_clear_sync;
  decltype(&secret_service_disconnect) service_disconnect;
  decltype(&secret_value_new) value_new;
  decltype(&secret_value_get) value_get;
  decltype(&secret_value_get_content_type) value_get_content_type;
  decltype(&secret_value_unref) value_unref;
  decltype(&secret_attributes_build) attributes_build;
  decltype(&g_io_error_quark) io_error_quark;
  decltype(&g_dbus_error_quark) dbus_error_quark;
};

// The system's libsecret, by the name of its stable interface.
inline constexpr const char* kLibraryName = "libsecret-1.so.0";

// Loads libsecret once per process; later calls answer the same. Thread-safe; blocks while
// loading (call it where blocking is allowed). Null when the library or an entry point is
// missing.
const Library* library();

// The loading itself, for a library of any name (tests); never unloaded.
const Library* load(const char* name);

}  // namespace tarnel::secret
