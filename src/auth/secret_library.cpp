#include "auth/secret_library.h"

#include <dlfcn.h>

#include <memory>

namespace tarnel::secret {
namespace {

template <class F>
bool bind(void* handle, const char* name, F& out) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) return false;
  out = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

const Library* load(const char* name) {
  // Local: the library's symbols stay out of the program's namespace. GLib and GObject,
  // which the program links itself, are the same copies the library binds to.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto lib = std::make_unique<Library>();
  const bool bound = bind(handle, "secret_service_get_sync", lib->service_get_sync) &&
                     bind(handle, "secret_service_lookup_sync", lib->service_lookup_sync) &&
                     bind(handle, "secret_service_store_sync", lib->service_store_sync) &&
                     bind(handle, "secret_service_clear_sync", lib->service_clear_sync) &&
                     bind(handle, "secret_service_disconnect", lib->service_disconnect) &&
                     bind(handle, "secret_value_new", lib->value_new) &&
                     bind(handle, "secret_value_get", lib->value_get) &&
                     bind(handle, "secret_value_get_content_type", lib->value_get_content_type) &&
                     bind(handle, "secret_value_unref", lib->value_unref) &&
                     bind(handle, "secret_attributes_build", lib->attributes_build) &&
                     bind(handle, "g_io_error_quark", lib->io_error_quark) &&
                     bind(handle, "g_dbus_error_quark", lib->dbus_error_quark);
  if (!bound) {
    ::dlclose(handle);
    return nullptr;
  }
  return lib.release();  // lives as long as the loaded library
}

const Library* library() {
  static const Library* const loaded = load(kLibraryName);
  return loaded;
}

}  // namespace tarnel::secret
