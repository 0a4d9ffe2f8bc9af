/*
 * Wraps the dynamic loader; RTLD_NOW makes a library with unresolvable references fail at open,
 * not mid-call.
 */
#include "base/system_library.h"

#include <dlfcn.h>

namespace tarnel::detail {

void* open_library(const char* name) {
  return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* handle, const char* name) {
  return ::dlsym(handle, name);
}

void close_library(void* handle) {
  ::dlclose(handle);
}

}  // namespace tarnel::detail
