#pragma once
// Owning handles for libsecret. Include from .cpp files of libraries that link libsecret.
#include <libsecret/secret.h>

#include "base/glib_handle.h"

namespace tarnel {

// A password read from the keychain: wiped before it is freed.
using SecretPassword = CHandle<gchar, secret_password_free>;
using SecretValueHandle = CHandle<SecretValue, secret_value_unref>;
// SecretService, SecretCollection and SecretItem are GObjects: GObjectHandle.

}  // namespace tarnel
