#pragma once
// Turning X-Plane values into SimState samples, and handing them to the hub.
#include <cstdint>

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

// Sends the aircraft identity when it differs from `last` (updating it), then
// the sample built at the given clock readings. Sends nothing until both
// latitude and longitude have a value.
void publish_sample(const DatarefValues& values, SimAircraft& last, SimEventSink& events,
                    double mono_secs, std::int64_t wall_ms);

}  // namespace tarnel
