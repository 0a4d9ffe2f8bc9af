#pragma once
// Internal to tarnel_base: makes sure libsodium is initialised once before
// its random source is used. Throws std::runtime_error when it cannot be.

namespace tarnel::detail {

void ensure_sodium();

}  // namespace tarnel::detail
