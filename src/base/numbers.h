#pragma once
// Numbers as text outside JSON, independent of the process locale (GTK sets
// it from the environment, which would turn "0.5" into "0,5" for printf and
// strtod). Built on std::to_chars / std::from_chars.
//
//   format_double(0.1)            -> "0.1"   (shortest text that reads back exactly)
//   parse_double("35000.5")       -> 35000.5
//   parse_integer<int>("-12")     -> -12
#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnel {

// Shortest text that parses back to the same double: "35000", "0.1",
// "-2.5", "1e+21". NaN gives "nan", infinities "inf" and "-inf".
std::string format_double(double value);

// The whole text must be one decimal number ("-1.5", "2e3", "7"); no
// whitespace, no leading "+", no hexadecimal, no "inf" or "nan"; the result
// must be finite.
std::optional<double> parse_double(std::string_view text);

// The whole text must be a decimal integer within Int's range; an optional
// leading "-" for signed types only.
template <std::integral Int>
std::optional<Int> parse_integer(std::string_view text) {
  Int value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace tarnel
