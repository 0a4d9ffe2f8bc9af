#pragma once
// One identifier put into a URL path as a single segment.
#include <string>
#include <string_view>

namespace tarnel {

// Encodes `text` by the form byte rules (base/form.h: "/" becomes "%2F", a
// space "+"), so it can never split into several segments; and "." and ".."
// become "%2E" and "%2E%2E", so it can never be read as a dot segment that
// climbs the path.
std::string encode_path_segment(std::string_view text);

}  // namespace tarnel
