#pragma once
// Cryptographically secure random bytes from the operating system, for
// tokens, nonces and PKCE verifiers. Safe to call from any thread.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace tarnel {

void secure_random_fill(std::span<std::uint8_t> out);
Bytes secure_random_bytes(std::size_t count);

}  // namespace tarnel
