#include "base/sha256.h"

#include <sodium.h>

#include "base/sodium_init.h"

namespace tarnel {

Sha256Digest sha256(ByteView bytes) {
  static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<Sha256Digest>);
  Sha256Digest digest;
  detail::ensure_sodium();
  static constexpr std::uint8_t kNone = 0;  // libsodium wants a pointer even for no bytes
  crypto_hash_sha256(digest.data(), bytes.empty() ? &kNone : bytes.data(), bytes.size());
  return digest;
}

}  // namespace tarnel
