#pragma once
// The cruise level a pilot filed with an online network, read from the flight plan's
// free-form altitude text ("FL350", "35000", "A045", ...).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::netfeed {

// The flight level (1 to 999, hundreds of feet), or none for metric levels ("M0840",
// "S1130"), texts without digits, and levels outside 1 to 999.
std::optional<std::int64_t> filed_flight_level(std::string_view altitude);

// Blanks around `text` removed and ASCII letters in upper case.
std::string normalise_callsign(std::string_view text);

}  // namespace tarnel::netfeed
