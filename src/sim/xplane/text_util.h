#pragma once
// Small UTF-8 helpers for the texts X-Plane sends.
#include <string>
#include <string_view>

namespace tarnel {

// The bytes as UTF-8, each maximal invalid subpart replaced with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Without leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace tarnel
