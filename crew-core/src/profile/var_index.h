#pragma once
#include <cstddef>
#include <cstdint>

namespace tarnel::crew {

// A variable's position in a variable table; on the wire, its position in the
// host station's table.
using VarIndex = std::uint16_t;

// A table addresses at most this many variables.
inline constexpr std::size_t kMaxVarIndexCount = 65536;

}  // namespace tarnel::crew
