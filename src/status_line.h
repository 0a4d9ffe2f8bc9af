#pragma once
// The tray's status line: what the flight is doing, in one short line.
#include <optional>
#include <string>

#include "flight/flight_service.h"

namespace tarnel {

inline constexpr const char* kNoActiveFlight = "No active flight";

// "No active flight", or callsign · phase label, plus " FLnnn" while airborne.
std::string compose_status_line(const std::optional<StatusLineFlight>& flight);

// Pressure altitude in feet / 100, rounded half away from zero; below 1 (also
// not a number) gives 0. Written with at least three digits.
std::string flight_level_text(double press_alt_ft);

}  // namespace tarnel
