#pragma once
// The one place where a double becomes an integer. Casting a NaN or an
// out-of-range double to an integer is undefined behaviour in C++, and values
// reach us from simulators, peers and servers we do not control.
#include <cmath>
#include <concepts>
#include <limits>

namespace tarnel::crew {

// NaN becomes 0; values beyond the type's range become its minimum or maximum;
// everything else is truncated toward zero.
template <std::integral Int>
constexpr Int saturate_cast(double value) noexcept {
  if (std::isnan(value)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  // max() of 64-bit types is not representable as a double; 2^63 (or 2^64) is
  // the first value past the range, so compare with >=.
  constexpr double hi_exclusive = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
  if (value <= lo) return std::numeric_limits<Int>::min();
  if (value >= hi_exclusive) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

// Rounds to the nearest integer (halves away from zero), then saturates.
template <std::integral Int>
Int saturate_round(double value) noexcept {
  return saturate_cast<Int>(std::round(value));
}

}  // namespace tarnel::crew
