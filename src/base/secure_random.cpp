/*
 * Fills caller-supplied or newly allocated buffers with random bytes from libsodium.
 */
#include "base/secure_random.h"

#include <sodium.h>

#include "base/sodium_init.h"

namespace tarnel {

void secure_random_fill(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  // Throws before `out` is touched if libsodium cannot start.
  detail::ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

Bytes secure_random_bytes(std::size_t count) {
  Bytes out(count);
  secure_random_fill(out);
  return out;
}

}  // namespace tarnel
