#pragma once
// UTF-8 validity.
#include <string>
#include <string_view>

namespace tarnel {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart, as web browsers decode.
std::string to_valid_utf8(std::string_view text);

}  // namespace tarnel
