#pragma once
// The number texts of event messages and the rounding rules of event data.
// Locale-free: the window toolkit may switch the C locale to one that writes
// a decimal comma.
#include <cmath>
#include <cstdint>
#include <string>

namespace tarnel {

// Fixed-point text with `decimals` fraction digits, rounded from the exact
// double with ties to even, as printf's %.Nf (a negative value that rounds to
// zero keeps its sign).
std::string fixed_text(double value, int decimals);

// The shortest text that reads back as the same double: 2, 0.25, 1.5.
std::string shortest_text(double value);

// Halves away from zero; stays a double.
inline double round0(double value) {
  return std::round(value);
}
inline double round1(double value) {
  return std::round(value * 10.0) / 10.0;
}
inline double round2(double value) {
  return std::round(value * 100.0) / 100.0;
}

// Altitude in feet divided by 100, rounded, saturating; NaN gives 0.
std::int64_t flight_level(double alt_ft);
// At least three digits, zero-padded after the sign (%03d): 050, 350, -05.
std::string level_text(std::int64_t level);

}  // namespace tarnel
