#pragma once
// Byte buffers for the encoders, digests and random source.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarnel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, without copying.
inline ByteView as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tarnel
