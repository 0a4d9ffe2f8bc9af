#pragma once
// Hand-made samples for tracker tests: an aircraft with both engines running
// and the gear down, on the ground in the middle of the Atlantic (no airport
// near).
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "sim/sim_state.h"
#include "tracker/tracker_step.h"

namespace tarnel {

// Failures name event codes instead of showing their bytes.
inline void PrintTo(EventCode code, std::ostream* os) {
  *os << event_code_name(code);
}

}  // namespace tarnel

namespace tarnel::testing {

inline constexpr std::int64_t kBaseMs = 1781596800000;

inline SimState at_time(double t) {
  SimState s;
  s.t = t;
  s.at_ms = kBaseMs + std::llround(t * 1000.0);
  s.lat = 0.0;
  s.lon = -30.0;
  s.on_ground = true;
  s.engine_count = 2;
  s.engines_running = 2;
  s.gear_down = true;
  s.fuel_kg = 5000.0;
  s.weight_kg = 60000.0;
  s.transponder_on = true;
  return s;
}

inline SimState airborne_at(double t, double agl) {
  SimState s = at_time(t);
  s.on_ground = false;
  s.agl_ft = agl;
  s.alt_ft = s.press_alt_ft = s.ind_alt_ft = agl;
  s.gs_kt = 0.0;  // stays put: tests that need movement set it
  s.landing_lights = true;
  return s;
}

// A tracker that has seen its first sample.
inline Tracker started(const SimState& first, const char* arr = "ZYYY") {
  Tracker t = make_tracker("ZBBB", arr, std::nullopt, 350);
  tracker_step(t, first);
  return t;
}

inline std::vector<EventCode> codes(const EventList& events) {
  std::vector<EventCode> out;
  for (const auto& e : events) out.push_back(e.code);
  return out;
}

// Runs `seconds` of samples at 10 Hz after `from`, each sample made by
// `make(at)`; returns every event logged.
inline EventList run(Tracker& t, double from, double seconds,
                     const std::function<SimState(double)>& make) {
  EventList all;
  for (int i = 1; i <= static_cast<int>(seconds * 10 + 0.5); ++i) {
    const auto ev = tracker_step(t, make(from + i * 0.1));
    all.insert(all.end(), ev.begin(), ev.end());
  }
  return all;
}

inline EventList step_all(Tracker& t, const std::vector<SimState>& samples) {
  EventList all;
  for (const auto& s : samples) {
    EventList ev = tracker_step(t, s);
    all.insert(all.end(), ev.begin(), ev.end());
  }
  return all;
}

}  // namespace tarnel::testing
