/*
 * Turns pilots' free-form text into comparable callsigns and numeric flight levels. The level
 * reader runs its input through normalise_callsign first, so its first-letter tests need only
 * upper case and no leading blanks.
 */
#include "netfeed/flight_level.h"

#include <limits>
#include <string>

namespace tarnel::netfeed {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string normalise_callsign(std::string_view text) {
  std::string out(trim(text));
  for (char& c : out) c = upper(c);
  return out;
}

std::optional<std::int64_t> filed_flight_level(std::string_view altitude) {
  const std::string text = normalise_callsign(altitude);
  if (text.empty()) return std::nullopt;
  const char first = text.front();
  // Tested before digits are gathered: "M0840" would otherwise pass as level 840.
  if (first == 'M' || first == 'S') return std::nullopt;

  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t number = 0;
  bool any_digit = false;
  // Digits count wherever they stand, so "FL350/370" becomes 350370 and fails the range test
  // below.
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    const int digit = c - '0';
    if (number > (kMax - digit) / 10) return std::nullopt;  // beyond 64 bits
    number = number * 10 + digit;
    any_digit = true;
  }
  if (!any_digit) return std::nullopt;

  std::int64_t level;
  // "A045" gives 45 and "350" stays 350, while "35050" is taken as feet and gives 351.
  if (first == 'F' || first == 'A' || number < 1000) {
    level = number;
  } else {
    // Feet to hundreds, half away from zero (written so it cannot overflow).
    level = number / 100 + (number % 100 >= 50 ? 1 : 0);
  }
  if (level < 1 || level > 999) return std::nullopt;
  return level;
}

}  // namespace tarnel::netfeed
