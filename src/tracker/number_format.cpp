/*
 * Turns numbers into text with std::to_chars, and levels with an integer snprintf, so no decimal
 * point depends on the C locale.
 */
#include "tracker/number_format.h"

#include <charconv>
#include <cstdio>

#include "base/saturate.h"

namespace tarnel {

std::string fixed_text(double value, int decimals) {
  // The largest double has 309 integer digits; 400 bytes hold those with sign, point and 89
  // decimals.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

std::string shortest_text(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::int64_t flight_level(double alt_ft) {
  return saturate_round<std::int64_t>(alt_ft / 100.0);
}

std::string level_text(std::int64_t level) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(level));
  return buf;
}

}  // namespace tarnel
