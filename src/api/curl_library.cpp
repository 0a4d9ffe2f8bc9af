#include "api/curl_library.h"

#include "base/openssl_at_exit.h"
#include "base/system_library.h"

namespace tarnel::curl {

const Library* load(const char* name) {
  return open_system_library<Library>(name, [](const SymbolBinder& bind, Library& lib) {
    return bind("curl_global_init", lib.global_init) && bind("curl_easy_init", lib.easy_init) &&
           bind("curl_easy_cleanup", lib.easy_cleanup) &&
           bind("curl_easy_setopt", lib.easy_setopt) &&
           bind("curl_easy_perform", lib.easy_perform) &&
           bind("curl_easy_getinfo", lib.easy_getinfo) &&
           bind("curl_easy_strerror", lib.easy_strerror) &&
           bind("curl_slist_append", lib.slist_append) &&
           bind("curl_slist_free_all", lib.slist_free_all) &&
           bind("curl_share_init", lib.share_init) && bind("curl_share_setopt", lib.share_setopt) &&
           bind("curl_share_cleanup", lib.share_cleanup);
  });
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
