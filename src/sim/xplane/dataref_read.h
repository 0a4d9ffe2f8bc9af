#pragma once
// Reading one received dataref value. Missing or malformed values never fail:
// they read as 0, false, an empty list or an empty text.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnel {

// A number, or the first element of a list that starts with a number; else 0.
double dataref_number(const nlohmann::json* value);
// The number is 0.5 or more.
bool dataref_flag(const nlohmann::json* value);
// One float per list element (0 for non-numbers); a single number gives a
// one-element list; anything else gives an empty list.
std::vector<double> dataref_numbers(const nlohmann::json* value);
// The text of a byte-array dataref: strict base64, cut at the first zero
// byte, invalid UTF-8 replaced with U+FFFD, Unicode white space trimmed.
std::string decode_dataref_text(const nlohmann::json* value);

}  // namespace tarnel
