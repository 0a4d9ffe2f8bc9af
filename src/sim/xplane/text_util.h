#pragma once
// Small UTF-8 helpers for the texts X-Plane sends.
#include <string_view>

namespace tarnel {

// Without leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace tarnel
