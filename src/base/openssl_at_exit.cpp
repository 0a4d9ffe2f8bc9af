#include "base/openssl_at_exit.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

namespace tarnel {

bool keep_openssl_until_exit() {
  static const bool kept = [] {
    // By the name of OpenSSL 3's stable interface; the same library libcurl and the
    // WebRTC stack bind to. Never unloaded.
    void* handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    auto init =
        reinterpret_cast<decltype(&OPENSSL_init_crypto)>(::dlsym(handle, "OPENSSL_init_crypto"));
    return init != nullptr && init(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  }();
  return kept;
}

}  // namespace tarnel
