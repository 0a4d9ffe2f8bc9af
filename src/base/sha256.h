/*
 * Hashes bytes or text to a 32-byte array; text goes through the byte overload.
 */
#pragma once
// SHA-256 digests.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace tarnel {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView bytes);
inline Sha256Digest sha256(std::string_view text) {
  return sha256(as_bytes(text));
}

}  // namespace tarnel
