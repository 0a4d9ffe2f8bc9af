#pragma once
// The whole state of the flight tracker for one flight. It is saved with the
// active flight, so every field here has a stored form (tracker_json.h).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_state.h"
#include "tracker/flight_vocabulary.h"

namespace tarnel {

struct PlanInfo {
  std::string dep_icao;
  std::string arr_icao;
  std::optional<std::string> alt_icao;

  bool operator==(const PlanInfo&) const = default;
};

// A moment of the flight with the fuel, weight and position at that moment.
struct Mark {
  std::int64_t at_ms = 0;
  double fuel_kg = 0.0;
  double weight_kg = 0.0;
  double lat = 0.0;
  double lon = 0.0;

  bool operator==(const Mark&) const = default;
};

struct Oooi {
  std::optional<Mark> out;
  std::optional<Mark> off;
  std::optional<Mark> on;
  std::optional<Mark> in;

  bool operator==(const Oooi&) const = default;
};

struct Landing {
  double rate_fpm = 0.0;  // negative when descending
  double g = 0.0;         // highest load in the touchdown window
  double pitch_deg = 0.0;
  std::int64_t at_ms = 0;
  std::uint32_t bounces = 0;
  std::optional<std::string> airport;

  bool operator==(const Landing&) const = default;
};

// How long a condition has held: the flight clock and wall-clock time at
// which it began, or none while it does not hold.
struct HoldStart {
  double clock = 0.0;
  std::int64_t at_ms = 0;

  bool operator==(const HoldStart&) const = default;
};

struct Hold {
  std::optional<HoldStart> since;

  bool running() const { return since.has_value(); }
  bool operator==(const Hold&) const = default;
};

struct Holds {
  Hold boarding;
  Hold boarded;
  Hold out;
  Hold push_done;
  Hold taxi;
  Hold roll;
  Hold airborne;
  Hold cruise;
  Hold step;
  Hold tod;
  Hold climb_tod;
  Hold approach;
  Hold go_around;
  Hold ga_climb;
  Hold vacated;
  Hold in_;
  Hold deboard;
  Hold flaps;
  Hold overspeed;
  Hold stall;
  Hold speed10k;
  Hold lights10k;
  Hold rto_resume;  // never run; kept for the stored form

  bool operator==(const Holds&) const = default;
};

struct Flags {
  bool paused = false;
  bool slew = false;
  bool rate = false;
  bool crashed = false;
  bool overspeed = false;
  bool stall = false;
  bool speed10k = false;
  bool lights10k = false;
  bool boarding_done = false;
  bool taxi_started = false;
  bool pending_touchdown = false;
  bool lifted_after_td = false;

  bool operator==(const Flags&) const = default;
};

struct Tracker {
  PlanInfo plan;
  Phase phase = Phase::Preflight;
  Oooi oooi;
  std::optional<Landing> landing;
  double distance_nm = 0.0;
  double max_alt_ft = std::numeric_limits<double>::lowest();
  std::optional<double> cruise_alt_ft;
  std::optional<double> target_alt_ft;
  std::optional<double> zfw_kg;
  std::optional<std::string> actual_arr_icao;
  bool diverted = false;
  std::vector<FlightEvent> log;
  std::optional<SimState> last;
  double clock = 0.0;
  double vs_smooth = 0.0;
  std::optional<SimState> last_airborne;
  std::optional<Mark> liftoff;
  double off_clock = 0.0;
  double td_clock = 0.0;
  double g_window_until = 0.0;
  double roll_max_gs = 0.0;
  double approach_min_agl = std::numeric_limits<double>::max();
  std::optional<double> airborne_fuel_min;
  double stable_flaps = 0.0;
  std::optional<SimState> pause_anchor;
  std::optional<std::string> slew_at;
  Holds holds;
  Flags flags;

  // Not stored: set when the tracker was read back from the store, so that
  // its next sample takes the time step from the wall clock (the stored
  // sample's monotonic time belongs to another run of the program).
  bool restored = false;
  // Not stored: the first sample after a restart was paused, so what changed while the
  // program was closed is still to be judged by the phase machine, at the first sample
  // after that pause. A restart during the pause finds it again at its own first sample.
  bool restart_pending = false;

  // Compares the stored state only.
  bool operator==(const Tracker& other) const;
};

// A fresh tracker for a flight. `cruise_level` is in hundreds of feet; a
// level of 0 or below (or none) gives no target altitude.
Tracker make_tracker(std::string dep_icao, std::string arr_icao,
                     std::optional<std::string> alt_icao, std::optional<std::int64_t> cruise_level);

}  // namespace tarnel
