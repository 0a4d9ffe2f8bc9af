#pragma once
// Hold timers measure on the flight clock how long a condition has held.
#include <cstdint>

#include "tracker/tracker_state.h"

namespace tarnel {

// Starts the hold unless it is running; returns its length (0 when started now).
inline double run_hold(Hold& hold, double clock, std::int64_t at_ms) {
  if (!hold.since) hold.since = HoldStart{clock, at_ms};
  return clock - hold.since->clock;
}

inline void clear_hold(Hold& hold) {
  hold.since.reset();
}

// The wall-clock time at which a running hold began.
inline std::int64_t hold_start_ms(const Hold& hold) {
  return hold.since ? hold.since->at_ms : 0;
}

}  // namespace tarnel
