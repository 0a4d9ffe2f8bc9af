#pragma once
// Compact JSON text written straight into a buffer, for what is written many
// times a second (samples) or every few seconds with a whole log (the tracker).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::json_text {

// Shortest round-trip digits with a fraction or an exponent (0.0, 350.0,
// -1.7976931348623157e308); null when not finite.
void append_double(std::string& out, double value);
void append_opt_double(std::string& out, const std::optional<double>& value);
void append_int(std::string& out, std::int64_t value);
void append_bool(std::string& out, bool value);
// A JSON string with the standard escapes; invalid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text);
void append_opt_string(std::string& out, const std::optional<std::string>& text);
// ,"key": (without the comma when `first`).
void append_key(std::string& out, std::string_view key, bool first = false);

}  // namespace tarnel::json_text
