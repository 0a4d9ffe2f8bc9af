#include "api/curl_library.h"

#include <dlfcn.h>

#include <memory>

#include "base/openssl_at_exit.h"

namespace tarnel::curl {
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
  // Local: the library's symbols stay out of the program's namespace. Kept loaded for the
  // life of the process, like a library the program was linked with.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto lib = std::make_unique<Library>();
  const bool bound = bind(handle, "curl_global_init", lib->global_init) &&
                     bind(handle, "curl_easy_init", lib->easy_init) &&
                     bind(handle, "curl_easy_cleanup", lib->easy_cleanup) &&
                     bind(handle, "curl_easy_setopt", lib->easy_setopt) &&
                     bind(handle, "curl_easy_perform", lib->easy_perform) &&
                     bind(handle, "curl_easy_getinfo", lib->easy_getinfo) &&
                     bind(handle, "curl_easy_strerror", lib->easy_strerror) &&
                     bind(handle, "curl_slist_append", lib->slist_append) &&
                     bind(handle, "curl_slist_free_all", lib->slist_free_all) &&
                     bind(handle, "curl_share_init", lib->share_init) &&
                     bind(handle, "curl_share_setopt", lib->share_setopt) &&
                     bind(handle, "curl_share_cleanup", lib->share_cleanup);
  if (!bound) {
    ::dlclose(handle);
    return nullptr;
  }
  return lib.release();  // lives as long as the loaded library
}

const Library* library() {
  // libcurl's global set-up is not thread-safe: a function-local static runs it once, before
  // any handle, whichever thread asks first.
  static const Library* const loaded = [] {
    // libcurl's TLS is OpenSSL, which may outlive the program's exit in the WebRTC stack.
    keep_openssl_until_exit();
    const Library* lib = load(kLibraryName);
    if (lib == nullptr || lib->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return static_cast<const Library*>(nullptr);
    return lib;
  }();
  return loaded;
}

}  // namespace tarnel::curl
