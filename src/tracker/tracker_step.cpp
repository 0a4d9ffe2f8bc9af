#include "tracker/tracker_step.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "tracker/geo/geo.h"
#include "tracker/hold_timer.h"
#include "tracker/number_format.h"
#include "tracker/thresholds.h"

namespace tarnel {

using namespace thresholds;

namespace {

constexpr std::size_t kMaxMessageChars = 240;

bool is_airborne(const SimState& s) {
  return !s.on_ground;
}

// Moving against the heading: the track of the last movement is more than
// kBackwardsOffHeadingDeg degrees off the true heading.
bool moving_backwards(const SimState& prev, const SimState& s, double d, bool jumped) {
  if (!(s.gs_kt > kBackwardsMinKt) || jumped || !(d * 1852.0 > kBackwardsMinMoveM)) return false;
  const double b = geo::initial_bearing(prev.lat, prev.lon, s.lat, s.lon);
  double a = std::fmod(b - s.heading_true, 360.0);
  if (a < 0) a += 360.0;
  if (a > 180.0) a = 360.0 - a;
  return a > kBackwardsOffHeadingDeg;
}

// A tracker read back from the store holds samples stamped on the monotonic
// clock of an earlier run of the program. Before its first new sample is
// compared with them, move their times onto this run's clock, using the
// wall-clock gap between the stored sample and the new one. True when they
// came from an earlier run.
bool rebase_restored(Tracker& tracker, const SimState& s) {
  tracker.restored = false;
  if (!tracker.last) return false;
  const double gap_s =
      (static_cast<double>(s.at_ms) - static_cast<double>(tracker.last->at_ms)) / 1000.0;
  // Read back within the same run of the program: both clocks agree and
  // nothing needs moving.
  if (std::fabs((s.t - tracker.last->t) - gap_s) <= kSameRunClockSlackS) return false;
  const double offset = (s.t - gap_s) - tracker.last->t;
  if (std::isfinite(offset)) {
    tracker.last->t += offset;
    if (tracker.last_airborne) tracker.last_airborne->t += offset;
    if (tracker.pause_anchor) tracker.pause_anchor->t += offset;
  }
  return true;
}

// The program did not see the flight while it was closed, so the first live
// sample after a restart begins a new unbroken stretch, as a discontinuity
// does: no touchdown is placed between a stored airborne sample and it, and
// no takeoff roll or lift-off is timed or dated from samples before it.
// A pause anchor stored before the restart goes too: where the aircraft went
// while the program was closed is judged over the whole gap by the
// position-jump rule, whether the simulator was paused meanwhile or not, and a
// move while paused only from positions this run has seen.
void start_new_stretch(Tracker& tracker) {
  tracker.last_airborne.reset();
  clear_hold(tracker.holds.roll);
  clear_hold(tracker.holds.airborne);
  if (tracker.phase == Phase::Takeoff) tracker.liftoff.reset();
  tracker.pause_anchor.reset();
}

double rate_factor_of(const SimState& s) {
  return s.sim_rate > 0 ? s.sim_rate : 1.0;
}

// A move of `d` nm from `prev` to `s` faster than anything the aircraft could
// have flown is logged as a reposition; true when it was.
bool position_jumped(Tracker& tracker, EventList& events, const SimState& prev, const SimState& s,
                     double d) {
  if (!(s.t > prev.t) || !(d > kJumpMinNm)) return false;
  const double dt = s.t - prev.t;
  const double implied_kt = d / dt * 3600.0;
  double gs = kJumpMinKt;
  if (!std::isnan(prev.gs_kt)) gs = std::max(gs, prev.gs_kt);
  if (!std::isnan(s.gs_kt)) gs = std::max(gs, s.gs_kt);
  const double limit = std::max(rate_factor_of(s), 1.0) * gs * kJumpSpeedFactor;
  if (!(implied_kt > limit)) return false;
  report_reposition(tracker, events, s, "Position jumped", d, {{"impliedKt", round0(implied_kt)}});
  return true;
}

}  // namespace

void drop_one_repeated_event(std::vector<FlightEvent>& log) {
  std::array<std::size_t, kEventCodeCount> counts{};
  for (const auto& e : log) ++counts[static_cast<std::size_t>(e.code)];
  for (auto it = log.begin(); it != log.end(); ++it) {
    if (counts[static_cast<std::size_t>(it->code)] > 3) {
      log.erase(it);
      return;
    }
  }
}

void log_event(Tracker& tracker, EventList& events, EventCode code, std::int64_t at_ms,
               std::string_view message, DataPairs data) {
  FlightEvent event;
  event.at = ms_to_rfc3339(at_ms);
  event.code = code;
  event.phase = tracker.phase;
  event.message = truncate_chars(message, kMaxMessageChars);
  if (!data.empty()) {
    EventData map;
    for (auto& [key, value] : data) map.insert_or_assign(std::move(key), std::move(value));
    event.data = std::move(map);
  }
  if (tracker.log.size() >= kMaxLogEvents) drop_one_repeated_event(tracker.log);
  tracker.log.push_back(event);
  events.push_back(std::move(event));
}

std::optional<std::string> airport_on_ground(const Tracker& tracker, const SimState& s) {
  if (is_airborne(s)) return std::nullopt;
  const std::string* code = nullptr;
  if (!tracker.oooi.off) {
    code = &tracker.plan.dep_icao;
  } else if (!tracker.oooi.on) {
    return std::nullopt;
  } else {
    code = tracker.actual_arr_icao ? &*tracker.actual_arr_icao : &tracker.plan.arr_icao;
  }
  const geo::Airport* airport = geo::find_airport(*code);
  if (airport == nullptr) return std::nullopt;
  if (geo::distance_nm(airport->lat, airport->lon, s.lat, s.lon) <= kAtAirportNm) return *code;
  return std::nullopt;
}

void report_reposition(Tracker& tracker, EventList& events, const SimState& s,
                       std::string_view reason, double distance, DataPairs data) {
  data.insert(data.begin(), {"distanceNm", round0(distance)});
  const std::string nm = fixed_text(distance, 0);
  if (auto airport = airport_on_ground(tracker, s)) {
    log_event(tracker, events, EventCode::SimReset, s.at_ms,
              "Simulator reset on the ground at " + *airport + ", " + nm + " nm", std::move(data));
  } else {
    log_event(tracker, events, EventCode::Teleport, s.at_ms, std::string(reason) + " " + nm + " nm",
              std::move(data));
  }
}

EventList tracker_step(Tracker& tracker, const SimState& s) {
  EventList events;

  // 1. The first sample only initialises.
  if (!tracker.last) {
    tracker.restored = false;
    tracker.last = s;
    tracker.stable_flaps = s.flaps;
    tracker.vs_smooth = s.vs_fpm;
    tracker.flags.paused = s.paused;
    if (s.paused) tracker.pause_anchor = s;
    tracker.flags.crashed = s.crashed;
    tracker.flags.slew = s.slew;
    if (is_airborne(s)) {
      tracker.max_alt_ft = s.press_alt_ft;
      tracker.last_airborne = s;
    }
    return events;
  }
  const bool restarted = tracker.restored && rebase_restored(tracker, s);
  if (restarted) start_new_stretch(tracker);
  // The sample that judges what the program could not see while it was closed: the first
  // after the restart, or, when that one found the simulator paused, the first after the
  // pause. A pause in between changes nothing of that judgement.
  const bool resumed = restarted || tracker.restart_pending;
  const SimState prev = *tracker.last;

  // 2. Crash, on the rising edge.
  if (s.crashed && !tracker.flags.crashed) {
    log_event(tracker, events, EventCode::Crash, s.at_ms, "Aircraft crashed");
  }
  tracker.flags.crashed = s.crashed;

  // 3. Pause: nothing else runs while paused.
  bool jumped = false;
  if (s.paused) {
    if (restarted) {
      // Back after a restart to a paused simulator. The flight went on while the
      // program was closed up to where it now stands still: that gap is judged
      // and counted as one without a pause is, and the pause is measured from
      // here, the first position this run has seen. The stored sample keeps its
      // switches, ground state, heading and fuel: the first sample after the pause judges
      // them as the first sample after a restart does.
      const double d = geo::distance_nm(prev.lat, prev.lon, s.lat, s.lon);
      if (!position_jumped(tracker, events, prev, s, d) && is_airborne(s) && is_airborne(prev)) {
        tracker.distance_nm += d;
      }
      tracker.last->lat = s.lat;
      tracker.last->lon = s.lon;
      tracker.pause_anchor = s;
    }
    if (!tracker.flags.paused) {
      tracker.flags.paused = true;
      if (!restarted) tracker.pause_anchor = prev;
      log_event(tracker, events, EventCode::Paused, s.at_ms, "Simulator paused");
    }
    tracker.restart_pending = resumed;
    tracker.last->t = s.t;
    tracker.last->at_ms = s.at_ms;
    return events;
  }
  tracker.restart_pending = false;
  if (tracker.flags.paused) {
    tracker.flags.paused = false;
    log_event(tracker, events, EventCode::Resumed, s.at_ms, "Simulator resumed");
    std::optional<SimState> anchor = std::move(tracker.pause_anchor);
    tracker.pause_anchor.reset();
    if (anchor) {
      const double moved = geo::distance_nm(anchor->lat, anchor->lon, s.lat, s.lon);
      if (moved > kPausedMoveNm) {
        report_reposition(tracker, events, s, "Aircraft moved while paused,", moved);
        jumped = true;
      }
    }
  }

  // 4. Flight clock.
  const double dt = s.t - prev.t;
  const double dtc = std::clamp(std::isnan(dt) ? 0.0 : dt, 0.0, kMaxSampleGapS) * rate_factor_of(s);
  tracker.clock += dtc;

  // 5. Distance since the previous sample.
  const double d = geo::distance_nm(prev.lat, prev.lon, s.lat, s.lon);

  // 6. Position jump: faster than anything the aircraft could have flown.
  if (!jumped && position_jumped(tracker, events, prev, s, d)) jumped = true;

  // 7. Slew mode.
  if (s.slew && !tracker.flags.slew) {
    tracker.slew_at = airport_on_ground(tracker, s);
    if (!tracker.slew_at) {
      log_event(tracker, events, EventCode::Slew, s.at_ms, "Slew mode used");
    } else {
      log_event(tracker, events, EventCode::GroundReposition, s.at_ms,
                "Repositioned on the ground at " + *tracker.slew_at);
    }
    tracker.flags.slew = true;
    jumped = true;
  } else if (s.slew) {
    jumped = true;
  } else if (tracker.flags.slew) {
    std::optional<std::string> left = std::move(tracker.slew_at);
    tracker.slew_at.reset();
    if (left) {
      if (airport_on_ground(tracker, s) != left) {
        log_event(tracker, events, EventCode::Slew, s.at_ms, "Slew mode used to leave " + *left);
      }
    }
    tracker.flags.slew = false;
  } else {
    tracker.flags.slew = false;
  }

  // 8. Simulation rate: once per excursion away from real time.
  const double dev = std::fabs(s.sim_rate - 1.0);
  if (dev > kSimRateSlack && !tracker.flags.rate) {
    const double shown = round2(s.sim_rate);
    log_event(tracker, events, EventCode::SimRate, s.at_ms,
              "Simulation rate set to " + shortest_text(shown) + "x", {{"rate", s.sim_rate}});
  }
  tracker.flags.rate = dev > kSimRateSlack;

  // 9. Distance flown: airborne to airborne, never across a discontinuity.
  if (jumped) {
    tracker.last_airborne.reset();
  } else if (is_airborne(s) && is_airborne(prev)) {
    tracker.distance_nm += d;
  }

  // 10. Vertical speed, smoothed with a time constant of kVsSmoothingS of
  // flight clock.
  tracker.vs_smooth += (s.vs_fpm - tracker.vs_smooth) * (1.0 - std::exp(-dtc / kVsSmoothingS));

  // 11. Checks and phase.
  if (!is_airborne(s)) {
    check_systems(tracker, events, prev, s, tracker.clock);
    check_limits(tracker, events, s, tracker.clock);
    // No track is taken across the time the program was closed.
    const bool backwards = moving_backwards(prev, s, d, jumped || resumed);
    advance_phase(tracker, events, prev, s, backwards, jumped, tracker.clock, resumed);
  } else {
    if (!std::isnan(s.press_alt_ft))
      tracker.max_alt_ft = std::max(tracker.max_alt_ft, s.press_alt_ft);
    check_systems(tracker, events, prev, s, tracker.clock);
    check_limits(tracker, events, s, tracker.clock);
    advance_phase(tracker, events, prev, s, false, jumped, tracker.clock, resumed);
    if (jumped) {
      tracker.last_airborne.reset();
    } else {
      tracker.last_airborne = s;
    }
  }

  // 12.
  tracker.last = s;
  return events;
}

}  // namespace tarnel
