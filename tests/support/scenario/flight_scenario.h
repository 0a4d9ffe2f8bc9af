#pragma once
// Realistic simulator sample streams for a whole flight between two airports
// of the built-in table: boarding, pushback, taxi, takeoff, climb, cruise,
// descent, approach, flare and touchdown, taxi in and deboarding, with noise
// and the variants that tests need. Pure: no clock, no I/O; the same options
// always give the same samples.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_state.h"

namespace tarnel::scenario {

enum class Variant {
  Normal,
  GoAround,         // go-around at 300 ft, circuit, second approach and landing
  Bounce,           // lifts off again 1.5 s after the first touchdown
  TouchAndGo,       // touches down, climbs away, circuit, lands
  RejectedTakeoff,  // first roll aborted at 60 kt, second roll flies
  Diversion,        // lands at `divert_to` instead of the planned arrival
  PauseWithMove,    // paused 10 min in cruise, moved 1.6 nm meanwhile
  SimRate4x,        // 10 min of cruise at four times real time
  Crash,            // crashes on the approach
  Slew,             // slews 20 nm during the cruise
  UnknownDoors,     // the simulator never tells whether the doors are open
};

struct Options {
  std::string dep = "ZBBB";
  std::string arr = "ZYYY";
  // Where the Diversion variant lands (planned arrival stays `arr`).
  std::string divert_to = "ZYYK";
  Variant variant = Variant::Normal;
  double cruise_ft = 35000.0;
  // Vertical speed at the moment of touchdown, ft/min (negative).
  double touchdown_fpm = -150.0;
  // True: the sink rate is still easing off through the touchdown (a real
  // flare); false: a steady sink for the last feet.
  bool easing_flare = false;
  // Mean sample spacing, s; each interval is jittered by up to +-`jitter`
  // of it. Cruise also gets a few gaps of 3 to 5 s.
  double spacing_s = 0.1;
  double jitter = 0.5;
  bool noise = true;
  std::uint64_t seed = 1;
  // Monotonic time of the first sample and its wall clock.
  double t0 = 50.0;
  std::int64_t start_ms = 1781596800000;  // 2026-06-16T08:00:00Z
  // When set, the flight stops after this many samples.
  std::optional<std::size_t> max_samples;
};

struct Flight {
  std::vector<SimState> samples;
  // Truth of the first touchdown: the vertical speed and wall clock at the
  // instant the wheels met the ground (none when the flight never landed).
  std::optional<double> touchdown_fpm;
  std::optional<std::int64_t> touchdown_ms;
  // Great-circle length flown airborne, nm (excluding slews and pauses).
  double airborne_nm = 0.0;
};

Flight generate_flight(const Options& options);

}  // namespace tarnel::scenario
