#pragma once
#include <string_view>

namespace tarnel::crew {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequences.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace tarnel::crew
