#pragma once
// Turning X-Plane values into SimState samples, and handing them to the hub.
#include <array>
#include <cstdint>
#include <string>

#include "sim/sim_event.h"
#include "sim/sim_state.h"
#include "sim/xplane/dataref_values.h"

namespace tarnel {

inline constexpr double kFeetPerMetre = 3.28084;
inline constexpr double kKnotsPerMetrePerSecond = 1.943844;

// Pure; cannot fail. Missing or malformed values become 0, false, the
// fallbacks of the rules or null, and so does any result that is not finite
// (huge values can overflow in the unit conversions).
SimState snapshot_from_values(const DatarefValues& values, std::int64_t wall_ms, double mono_secs);

// The aircraft identity as last sent, with the base64 texts it came from. X-Plane's
// values hold the texts on every update though they change only when another
// aircraft is loaded; they are decoded again only when they differ.
struct SentAircraft {
  SimAircraft aircraft;
  std::array<std::string, 3> encoded;  // ICAO type, tail number, title
};

// Sends the aircraft identity when it differs from the one in `last` (updating
// it), then the sample built at the given clock readings. Sends nothing until
// both latitude and longitude have a value.
void publish_sample(const DatarefValues& values, SentAircraft& last, SimEventSink& events,
                    double mono_secs, std::int64_t wall_ms);

}  // namespace tarnel
