/*
 * Converts doubles to and from text with the locale-independent charconv functions, reporting text
 * it refuses as nullopt.
 */
#include "base/numbers.h"

#include <array>
#include <cmath>

namespace tarnel {

std::string format_double(double value) {
  std::array<char, 32> buf;
  auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return std::string(buf.data(), ec == std::errc() ? ptr : buf.data());
}

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars reads "inf", "nan" and ".5" style texts; keep to plain numbers.
  const char first = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
  // "-.5" is judged by its dot and refused; a lone "-" is judged as itself.
  if (first < '0' || first > '9') return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // "1,5" stops at the comma, short of end; "1e999" fails through ec.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace tarnel
