#pragma once
// Codes a pilot types (an airport, an aircraft type, a crew invitation) as the server
// compares them.
#include <string>
#include <string_view>

namespace tarnel {

// Unicode white space (the White_Space property) removed from both ends, then Unicode upper
// case (full case mapping, the same in every locale: "lfpg" -> "LFPG", "ß" -> "SS", and "i"
// -> "I" also where the pilot's locale is Turkish). Bytes that are not UTF-8 become U+FFFD.
// The first call loads ICU: blocking work (the blocking pool, not an async worker).
std::string trim_and_upper_case(std::string_view text);

}  // namespace tarnel
