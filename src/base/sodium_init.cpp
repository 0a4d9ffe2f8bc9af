#include "base/sodium_init.h"

#include <sodium.h>

#include <stdexcept>

namespace tarnel::detail {

void ensure_sodium() {
  // sodium_init is thread-safe and idempotent; the static keeps later calls cheap.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace tarnel::detail
