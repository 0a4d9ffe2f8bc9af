#include "base/openssl_at_exit.h"

#include <openssl/crypto.h>

#include "base/system_library.h"

namespace tarnel {
namespace {

struct OpenSsl {
  decltype(&OPENSSL_init_crypto) init_crypto;
};

}  // namespace

bool keep_openssl_until_exit() {
  // By the name of OpenSSL 3's stable interface; the same library libcurl and the WebRTC
  // stack bind to. The table stays for the life of the process, as the library does.
  static const OpenSsl* const ssl =
      open_system_library<OpenSsl>("libcrypto.so.3", [](const SymbolBinder& bind, OpenSsl& l) {
        return bind("OPENSSL_init_crypto", l.init_crypto);
      });
  static const bool kept = ssl != nullptr && ssl->init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  return kept;
}

}  // namespace tarnel
