// The flight phase machine: phases, the out/off/on/in marks, the landing
// measurement, rejected takeoffs, go-arounds, touch-and-goes and diversions.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/saturate.h"
#include "tracker/geo/geo.h"
#include "tracker/hold_timer.h"
#include "tracker/number_format.h"
#include "tracker/thresholds.h"
#include "tracker/tracker_step.h"

namespace tarnel {

using namespace thresholds;

namespace {

struct Step {
  Tracker& tr;
  EventList& events;
  const SimState& s;
  double clock;

  // A hold started here also stores this sample's wall-clock time, so hold_start_ms later gives
  // the moment the condition began, not the moment it was confirmed.
  double run(Hold& hold) { return run_hold(hold, clock, s.at_ms); }
  void log(EventCode code, std::int64_t at, std::string_view message, DataPairs data = {}) {
    log_event(tr, events, code, at, message, std::move(data));
  }
};

bool level(const Tracker& tr) {
  return std::fabs(tr.vs_smooth) < kLevelFpm;
}

// The time is passed apart from the sample because a mark is often dated earlier: fuel, weight and
// position are those of `s`, even when `at_ms` is the start of a hold.
Mark mark_of(const SimState& s, std::int64_t at_ms) {
  return Mark{at_ms, s.fuel_kg, s.weight_kg, s.lat, s.lon};
}

void log_top_of_climb(Step& st, double alt_ft, std::int64_t at) {
  const std::int64_t fl = flight_level(alt_ft);
  st.log(EventCode::TopOfClimb, at, "Top of climb, FL" + level_text(fl),
         {{"level", static_cast<double>(fl)}});
}

void log_top_of_descent(Step& st, double alt_ft, std::int64_t at) {
  const std::int64_t fl = flight_level(alt_ft);
  st.log(EventCode::TopOfDescent, at, "Top of descent, FL" + level_text(fl),
         {{"level", static_cast<double>(fl)}});
}

// PREFLIGHT and BOARDING: the aircraft leaving the stand.
bool out_rule(Step& st, bool backwards) {
  const SimState& s = st.s;
  Tracker& tr = st.tr;
  // Doors count against leaving only when known to be open; an unknown state passes. Backward
  // motion, the pushback flag or more than 1 kt will do as movement.
  const bool leaving = s.on_ground && !s.parking_brake &&
                       s.doors_open != std::optional<bool>(true) &&
                       (backwards || s.pushback || s.gs_kt > kMovingKt);
  if (!leaving) {
    clear_hold(tr.holds.out);
    return false;
  }
  if (st.run(tr.holds.out) < kOutHoldS) return false;
  const std::int64_t at = hold_start_ms(tr.holds.out);
  tr.oooi.out = mark_of(s, at);
  // The weight without fuel: 60,000 kg with 8,000 kg of fuel gives 52,000 kg. A negative
  // difference or NaN fails the test below and is stored as 0.
  const double zfw = s.weight_kg - s.fuel_kg;
  tr.zfw_kg = zfw > 0 ? zfw : 0.0;
  // Only the confirming sample decides between pushback and taxi. Leaving by taxi sets
  // taxi_started at once to prevent a second TaxiStart; a pushback does not, so the TaxiOut phase
  // can log it later.
  const bool push = backwards || s.pushback;
  if (push) {
    tr.phase = Phase::Pushback;
  } else {
    tr.phase = Phase::TaxiOut;
    tr.flags.taxi_started = true;
  }
  DataPairs data{{"fuelKg", round0(s.fuel_kg)}};
  if (!s.doors_open) data.emplace_back("doorsKnown", false);
  st.log(EventCode::Out, at, "OUT, fuel " + fixed_text(s.fuel_kg, 0) + " kg", std::move(data));
  if (push) {
    st.log(EventCode::PushbackStart, at, "Pushback started");
  } else {
    st.log(EventCode::TaxiStart, at, "Taxi started");
  }
  return true;
}

void boarding_rule(Step& st) {
  Tracker& tr = st.tr;
  if (tr.flags.boarding_done) return;
  if (st.s.doors_open == std::optional<bool>(false)) {
    if (st.run(tr.holds.boarded) >= kBoardedHoldS) {
      tr.flags.boarding_done = true;
      st.log(EventCode::BoardingDone, hold_start_ms(tr.holds.boarded), "Boarding complete");
    }
  } else {
    clear_hold(tr.holds.boarded);
  }
}

// Gives up a takeoff without logging an event. The roll hold is cleared so that a new roll needs
// its full second again, and the stored lift-off cannot be reused.
void back_to_taxi_out(Tracker& tr) {
  tr.phase = Phase::TaxiOut;
  clear_hold(tr.holds.roll);
  clear_hold(tr.holds.airborne);
  tr.liftoff.reset();
}

// The roll has begun at `at` (the aircraft on the ground above 40 kt).
void begin_takeoff_roll(Step& st, const SimState& at) {
  // `at` can be the sample before the current one, so speed, fuel, heading, strobe state and event
  // time are taken from it and not from st.s.
  Tracker& tr = st.tr;
  clear_hold(tr.holds.roll);
  tr.phase = Phase::Takeoff;
  tr.roll_max_gs = at.gs_kt;
  tr.liftoff.reset();
  clear_hold(tr.holds.airborne);
  st.log(EventCode::TakeoffRoll, at.at_ms, "Takeoff roll",
         {{"fuelKg", round0(at.fuel_kg)}, {"headingDeg", round0(at.heading_true)}});
  if (!at.strobe) st.log(EventCode::LightsStrobe, at.at_ms, "Strobes off for takeoff");
}

// TAKEOFF: the lift-off held for 3 s is the OFF mark; back on the ground below
// 30 kt after 40 kt or more is a rejected takeoff.
void takeoff_phase(Step& st, bool jumped) {
  Tracker& tr = st.tr;
  const SimState& s = st.s;
  const double clock = st.clock;

  if (jumped) {
    back_to_taxi_out(tr);
    return;
  }
  if (!s.on_ground) {
    tr.roll_max_gs = std::max(tr.roll_max_gs, s.gs_kt);
    // Kept from the first airborne sample until a ground sample resets it. With samples at 0, 1,
    // 2, 3 and 4 s in the air, the hold passes at 4 s, since 3 is not more than 3, and OFF carries
    // the time and fuel of 0 s.
    if (!tr.liftoff) tr.liftoff = mark_of(s, s.at_ms);
    if (st.run(tr.holds.airborne) > kAirborneHoldS) {
      tr.oooi.off = tr.liftoff;
      // This is the clock at confirmation, over 3 s after the lift-off itself; approach_check
      // counts its 120 s from here.
      tr.off_clock = clock;
      tr.phase = Phase::Climb;
      const double fuel = tr.liftoff->fuel_kg;
      st.log(EventCode::Off, tr.liftoff->at_ms, "OFF, fuel " + fixed_text(fuel, 0) + " kg",
             {{"fuelKg", round0(fuel)}});
    }
    return;
  }
  if (s.gs_kt > kGroundRollMaxKt) {
    back_to_taxi_out(tr);
    return;
  }
  tr.roll_max_gs = std::max(tr.roll_max_gs, s.gs_kt);
  tr.liftoff.reset();
  clear_hold(tr.holds.airborne);
  // The peak speed is reported, not the present one: 85 kt reached and 29 kt now logs a rejected
  // takeoff at 85 kt.
  if (s.gs_kt < kRejectedStopKt && tr.roll_max_gs >= kTakeoffRollKt) {
    tr.phase = Phase::RejectedTakeoff;
    st.log(EventCode::RejectedTakeoff, s.at_ms,
           "Rejected takeoff at " + fixed_text(tr.roll_max_gs, 0) + " kt",
           {{"maxGsKt", round0(tr.roll_max_gs)}});
  }
}

// CLIMB, CRUISE, DESCENT and GO_AROUND (30 s after it began).
void approach_check(Step& st) {
  // Two conditions lead to the approach: descending within 40 nm of the planned arrival, or low
  // with the gear down anywhere. They share one hold, so a change from one to the other does not
  // restart the 5 s.
  Tracker& tr = st.tr;
  const SimState& s = st.s;
  bool near = false;
  // The distance is worked out only once the cheap tests pass. An arrival missing from the airport
  // table counts as too far, which leaves just the second condition.
  if (s.ind_alt_ft < kApproachBelowFt && tr.vs_smooth < kApproachSinkFpm) {
    near = geo::distance_to_airport(tr.plan.arr_icao, s.lat, s.lon) < kApproachNearNm;
  }
  // Needs no airport, so a landing away from the plan is caught too. The 120 s since OFF keep a
  // low level-off with the gear still down from counting right after takeoff.
  const bool configured = s.agl_ft < kApproachConfiguredAglFt && s.gear_down &&
                          tr.vs_smooth < kApproachConfiguredMaxFpm &&
                          st.clock - tr.off_clock > kApproachAfterOffS;
  if (!near && !configured) {
    clear_hold(tr.holds.approach);
    return;
  }
  if (st.run(tr.holds.approach) < kApproachHoldS) return;
  clear_hold(tr.holds.approach);
  clear_hold(tr.holds.go_around);
  tr.approach_min_agl = s.agl_ft;
  // A climb that turns into an approach with no cruise level stored takes its highest altitude as
  // that level, and both top events are logged now, climb before descent.
  if (tr.phase == Phase::Climb && !tr.cruise_alt_ft) {
    tr.cruise_alt_ft = tr.max_alt_ft;
    log_top_of_climb(st, tr.max_alt_ft, s.at_ms);
  }
  if (tr.phase == Phase::Climb || tr.phase == Phase::Cruise) {
    log_top_of_descent(st, tr.cruise_alt_ft ? *tr.cruise_alt_ft : tr.max_alt_ft, s.at_ms);
  }
  tr.phase = Phase::Approach;
  DataPairs data{{"altitudeFt", round0(s.ind_alt_ft)}};
  const double arr_nm = geo::distance_to_airport(tr.plan.arr_icao, s.lat, s.lon);
  if (arr_nm < kArrivalDistanceShownNm) data.emplace_back("arrDistanceNm", round0(arr_nm));
  st.log(EventCode::Approach, s.at_ms, "Approach, " + fixed_text(s.ind_alt_ft, 0) + " ft",
         std::move(data));
}

void touchdown_rule(Step& st) {
  Tracker& tr = st.tr;
  const SimState& s = st.s;

  // Place the touchdown inside the last interval: the share of it after which
  // the aircraft, sinking at its last airborne rate, covers the height left.
  double rate = s.vs_fpm;
  double pitch = s.pitch_deg;
  std::int64_t at = s.at_ms;
  if (tr.last_airborne) {
    const SimState& la = *tr.last_airborne;
    const double dt = std::max(s.t - la.t, 0.0);
    const double v = la.vs_fpm / -60.0;
    double r = 0.0;
    // Example: 6 ft before and 1 ft now leave 5 ft, covered in 0.5 s at 10 ft/s (-600 fpm); in a 1
    // s interval the share is 0.5. Rates of -600 and -100 fpm then give -350 fpm, and the time
    // falls midway. With too little sink the share stays 0 and the values are those of the last
    // airborne sample.
    if (dt > 0 && v > kLastIntervalMinSinkFps)
      r = std::min(1.0, std::max(la.agl_ft - s.agl_ft, 0.0) / v / dt);
    rate = la.vs_fpm + (s.vs_fpm - la.vs_fpm) * r;
    pitch = la.pitch_deg + (s.pitch_deg - la.pitch_deg) * r;
    const double at_f = static_cast<double>(la.at_ms) +
                        (static_cast<double>(s.at_ms) - static_cast<double>(la.at_ms)) * r;
    at = saturate_round<std::int64_t>(at_f);
  }

  std::optional<std::string> airport = touchdown_airport(tr.plan, s.lat, s.lon);
  tr.oooi.on = mark_of(s, at);
  tr.landing = Landing{rate, s.g_force, pitch, at, 0, airport};
  tr.td_clock = st.clock;
  tr.g_window_until = st.clock + kTouchdownGWindowS;
  // Holds back the Touchdown event until the peak G is known; finish_touchdown logs it and clears
  // the flag.
  tr.flags.pending_touchdown = true;
  tr.flags.lifted_after_td = false;
  clear_hold(tr.holds.airborne);
  clear_hold(tr.holds.vacated);
  clear_hold(tr.holds.in_);

  tr.phase = Phase::Landing;
  st.log(EventCode::On, at, "ON, " + fixed_text(rate, 0) + " fpm",
         {{"fuelKg", round0(s.fuel_kg)}, {"rateFpm", round0(rate)}});

  const std::string actual = airport ? *airport : tr.plan.arr_icao;
  tr.diverted = actual != tr.plan.arr_icao;
  tr.actual_arr_icao = actual;
  if (tr.diverted) {
    const bool alternate = tr.plan.alt_icao && *tr.plan.alt_icao == actual;
    st.log(EventCode::Diversion, at,
           (alternate ? "Diverted to alternate " : "Diverted to ") + actual,
           {{"actual", actual}, {"planned", tr.plan.arr_icao}});
  }
}

void landing_phase(Step& st, bool was_on_ground) {
  Tracker& tr = st.tr;
  const SimState& s = st.s;

  if (tr.flags.pending_touchdown) {
    // The slack lets a sample at the very end of the window count despite rounding in the clock
    // sum. A later sample does not raise the G but still closes the window just below.
    if (st.clock <= tr.g_window_until + kTouchdownGWindowSlackS && tr.landing) {
      tr.landing->g = std::max(tr.landing->g, s.g_force);
    }
    if (st.clock >= tr.g_window_until) finish_touchdown(tr, st.events);
  }

  if (!s.on_ground) {
    const double airborne_for = st.run(tr.holds.airborne);
    // Counts a hop once, at the sample where the ground is left. A bounce does not move td_clock,
    // so the 10 s run from the touchdown that began this landing.
    if (was_on_ground && !tr.flags.lifted_after_td) {
      tr.flags.lifted_after_td = true;
      if (st.clock - tr.td_clock <= kBounceWindowS) {
        if (tr.landing) tr.landing->bounces += 1;
        st.log(EventCode::Bounce, s.at_ms, "Bounced on landing");
      }
    }
    if (airborne_for > kTouchAndGoAirborneS || s.agl_ft > kTouchAndGoAglFt) {
      // Must come before the landing is reset: finish_touchdown reads it and would otherwise log
      // nothing.
      if (tr.flags.pending_touchdown) finish_touchdown(tr, st.events);
      tr.oooi.on.reset();
      tr.landing.reset();
      tr.actual_arr_icao.reset();
      tr.diverted = false;
      tr.approach_min_agl = s.agl_ft;
      start_go_around(tr, st.events, s.at_ms, "Touch and go", 0.0, st.clock);
    }
    return;
  }

  if (!was_on_ground) {
    tr.flags.lifted_after_td = false;
    clear_hold(tr.holds.airborne);
  }
  if (s.gs_kt < kVacatedKt) {
    if (st.run(tr.holds.vacated) >= kVacatedHoldS) {
      tr.phase = Phase::TaxiIn;
      st.log(EventCode::RunwayVacated, s.at_ms, "Landing roll complete");
    }
  } else {
    clear_hold(tr.holds.vacated);
  }
  // Runs during the roll-out as well, so an aircraft that stops on the runway and shuts down can
  // go on block without a taxi in.
  check_on_block(tr, st.events, s, st.clock);
}

}  // namespace

std::optional<std::string> touchdown_airport(const PlanInfo& plan, double lat, double lon) {
  const auto nearest = geo::nearest_airport(lat, lon);
  if (!nearest || !(nearest->distance_nm < kTouchdownAirportNm)) return std::nullopt;
  // A planned airport about as near as the nearest one is the one landed at:
  // two fields may share a reference point or runways, and a touchdown at the
  // far end of a long runway can lie nearer a neighbour's reference point.
  const auto counts = [&](const std::string& code) {
    const double d = geo::distance_to_airport(code, lat, lon);
    return d < kTouchdownAirportNm && d <= nearest->distance_nm + kPlannedAirportMarginNm;
  };
  if (counts(plan.arr_icao)) return plan.arr_icao;
  if (plan.alt_icao && counts(*plan.alt_icao)) return plan.alt_icao;
  return nearest->airport->code;
}

// Logs the touchdown and the warnings drawn from it, dated to the interpolated moment. It runs at
// the end of the G window, or earlier on a touch-and-go or on block; callers test
// pending_touchdown, which is cleared here so the events come once.
void finish_touchdown(Tracker& tr, EventList& events) {
  tr.flags.pending_touchdown = false;
  if (!tr.landing) return;
  const Landing& l = *tr.landing;
  const double rate = l.rate_fpm, g = l.g, pitch = l.pitch_deg;
  const std::int64_t at = l.at_ms;
  log_event(tr, events, EventCode::Touchdown, at,
            "Touchdown " + fixed_text(rate, 0) + " fpm, " + fixed_text(g, 2) + " G, pitch " +
                fixed_text(pitch, 1) + "\u00B0",
            {{"rateFpm", round0(rate)}, {"g", round2(g)}, {"pitchDeg", round1(pitch)}});
  // The rate is negative when sinking, hence fabs. A landing at -650 fpm and 1.4 G is hard;
  // exactly -600 fpm and 2.0 G is not.
  if (std::fabs(rate) > kHardLandingFpm || g > kHardLandingG) {
    log_event(tr, events, EventCode::HardLanding, at,
              "Hard landing, " + fixed_text(rate, 0) + " fpm, " + fixed_text(g, 2) + " G",
              {{"rateFpm", round0(rate)}, {"g", round2(g)}});
  }
  if (pitch > kTailstrikePitchDeg) {
    log_event(tr, events, EventCode::Tailstrike, at,
              "Tailstrike risk, pitch " + fixed_text(pitch, 1) + "\u00B0 at touchdown",
              {{"pitchDeg", round1(pitch)}});
  }
}

void start_go_around(Tracker& tr, EventList& events, std::int64_t at_ms, std::string_view message,
                     double min_height, double clock) {
  tr.phase = Phase::GoAround;
  // From now on td_clock holds the start of the go-around, from which advance_phase counts the 30
  // s before a new approach may begin.
  tr.td_clock = clock;
  clear_hold(tr.holds.approach);
  clear_hold(tr.holds.ga_climb);
  log_event(tr, events, EventCode::GoAround, at_ms, message, {{"minAglFt", round0(min_height)}});
}

void check_on_block(Tracker& tr, EventList& events, const SimState& s, double clock) {
  const bool at_rest = s.on_ground && s.gs_kt < kAtRestKt && s.engines_running == 0;
  if (!at_rest) {
    clear_hold(tr.holds.in_);
    return;
  }
  // The wait depends on the evidence, but the hold is shared. After 5 s at rest with brake and
  // transponder off, setting the brake with engines fitted lowers the need from 20 s to 1 s, and
  // the test passes at once.
  double needed = 0.0;
  if (s.parking_brake) {
    needed = s.engine_count == 0 ? kInHoldBrakeNoEnginesS : kInHoldBrakeS;
  } else {
    if (s.transponder_on) {
      clear_hold(tr.holds.in_);
      return;
    }
    needed = kInHoldNoBrakeS;
  }
  if (run_hold(tr.holds.in_, clock, s.at_ms) < needed) return;
  if (tr.flags.pending_touchdown) finish_touchdown(tr, events);
  const std::int64_t at = hold_start_ms(tr.holds.in_);
  tr.oooi.in = mark_of(s, at);
  tr.phase = tr.diverted ? Phase::Diverted : Phase::OnBlock;
  log_event(tr, events, EventCode::In, at, "IN, fuel " + fixed_text(s.fuel_kg, 0) + " kg",
            {{"fuelKg", round0(s.fuel_kg)}});
}

// Takes one sample through the machine. The first switch finishes the phases on or near the ground
// and returns; Climb to GoAround leave it by `break` only when the sample is off the ground, so
// the second switch can rely on that.
void advance_phase(Tracker& tr, EventList& events, const SimState& prev, const SimState& s,
                   bool backwards, bool jumped, double clock, bool resumed) {
  const bool was_on_ground = prev.on_ground;
  Step st{tr, events, s, clock};
  switch (tr.phase) {
    case Phase::Preflight: {
      if (s.doors_open == std::optional<bool>(true) && s.gs_kt < kAtRestKt) {
        if (st.run(tr.holds.boarding) >= kBoardingHoldS) {
          tr.phase = Phase::Boarding;
          st.log(EventCode::BoardingStart, hold_start_ms(tr.holds.boarding), "Boarding started");
          boarding_rule(st);
        }
      } else {
        clear_hold(tr.holds.boarding);
      }
      out_rule(st, backwards);
      return;
    }
    case Phase::Boarding:
      boarding_rule(st);
      out_rule(st, backwards);
      return;

    case Phase::Pushback:
      if (backwards || s.pushback) {
        clear_hold(tr.holds.push_done);
      } else if (st.run(tr.holds.push_done) >= kPushbackDoneHoldS) {
        tr.phase = Phase::TaxiOut;
        st.log(EventCode::PushbackDone, hold_start_ms(tr.holds.push_done), "Pushback complete");
      }
      return;

    case Phase::TaxiOut:
      if (!tr.flags.taxi_started) {
        if (!backwards && s.gs_kt > kTaxiKt) {
          if (st.run(tr.holds.taxi) >= kTaxiHoldS) {
            tr.flags.taxi_started = true;
            st.log(EventCode::TaxiStart, hold_start_ms(tr.holds.taxi), "Taxi started");
          }
        } else {
          clear_hold(tr.holds.taxi);
        }
      }
      if (s.gs_kt > kTakeoffRollKt && s.on_ground && !jumped) {
        if (st.run(tr.holds.roll) >= kTakeoffRollHoldS) begin_takeoff_roll(st, s);
      } else if (s.gs_kt > kTakeoffRollKt && !s.on_ground && !jumped) {
        // Airborne before the roll was confirmed: samples a second apart, or
        // a gap in them (the link reconnecting, the simulator stalling),
        // let a light aircraft leave the ground within that second. It has
        // taken off; the roll began at the last sample on the ground, unless
        // that one was seen before a restart.
        begin_takeoff_roll(st, prev.on_ground && !resumed ? prev : s);
        // Run on the same sample so that its airborne state sets the lift-off mark now, not one
        // sample later.
        takeoff_phase(st, jumped);
      } else {
        clear_hold(tr.holds.roll);
      }
      return;

    case Phase::Takeoff:
      takeoff_phase(st, jumped);
      return;

    case Phase::RejectedTakeoff:
      if (s.gs_kt < kRejectedTaxiKt) {
        tr.phase = Phase::TaxiOut;
        clear_hold(tr.holds.roll);
      }
      return;

    case Phase::Climb:
    case Phase::Cruise:
    case Phase::Descent:
    case Phase::Approach:
    case Phase::GoAround:
      if (s.on_ground) {
        touchdown_rule(st);
        return;
      }
      break;

    case Phase::Landing:
      landing_phase(st, was_on_ground);
      return;

    case Phase::TaxiIn:
      check_on_block(tr, events, s, clock);
      return;

    case Phase::OnBlock:
    case Phase::Diverted:
      if (s.doors_open == std::optional<bool>(true) && s.gs_kt < kAtRestKt) {
        if (st.run(tr.holds.deboard) >= kDeboardingHoldS) tr.phase = Phase::Deboarding;
      } else {
        clear_hold(tr.holds.deboard);
      }
      return;

    case Phase::Deboarding:
      return;
  }

  // Airborne in CLIMB to GO_AROUND.
  switch (tr.phase) {
    case Phase::Climb: {
      const bool levelled = level(tr) && s.press_alt_ft >= tr.max_alt_ft - kCruiseBandFt &&
                            s.agl_ft > kCruiseMinAglFt;
      if (levelled) {
        // An intermediate level-off must not pass for cruise. With a target of 35,000 ft, level
        // flight at 33,000 ft needs 600 s, while 34,000 ft is within 1,200 ft of it and needs 60
        // s.
        const double needed =
            tr.target_alt_ft && s.press_alt_ft < *tr.target_alt_ft - kBelowTargetFt
                ? kBelowTargetCruiseHoldS
                : kCruiseHoldS;
        if (st.run(tr.holds.cruise) >= needed) {
          const std::int64_t at = hold_start_ms(tr.holds.cruise);
          tr.cruise_alt_ft = s.press_alt_ft;
          tr.phase = Phase::Cruise;
          clear_hold(tr.holds.tod);
          log_top_of_climb(st, s.press_alt_ft, at);
          return;
        }
      } else {
        clear_hold(tr.holds.cruise);
      }
      // The aircraft turned down before a cruise was found. With a peak of 12,000 ft, sinking
      // faster than 500 fpm below 10,500 ft for 30 s makes the peak the cruise level and dates
      // both top events to the same moment.
      if (tr.vs_smooth < kDescendingFpm && s.press_alt_ft < tr.max_alt_ft - kCruiseBandFt) {
        if (st.run(tr.holds.climb_tod) >= kClimbToDescentHoldS) {
          const std::int64_t at = hold_start_ms(tr.holds.climb_tod);
          tr.cruise_alt_ft = tr.max_alt_ft;
          log_top_of_climb(st, tr.max_alt_ft, at);
          tr.phase = Phase::Descent;
          log_top_of_descent(st, tr.max_alt_ft, at);
          return;
        }
      } else {
        clear_hold(tr.holds.climb_tod);
      }
      approach_check(st);
      return;
    }

    case Phase::Cruise: {
      const double z = tr.cruise_alt_ft ? *tr.cruise_alt_ft : s.press_alt_ft;
      if (s.press_alt_ft > z + kStepClimbFt && level(tr)) {
        if (st.run(tr.holds.step) >= kStepClimbHoldS) {
          clear_hold(tr.holds.step);
          tr.cruise_alt_ft = s.press_alt_ft;
          const std::int64_t from = flight_level(z), to = flight_level(s.press_alt_ft);
          st.log(EventCode::StepClimb, s.at_ms,
                 "Step climb FL" + level_text(from) + " to FL" + level_text(to),
                 {{"from", static_cast<double>(from)}, {"to", static_cast<double>(to)}});
        }
      } else {
        clear_hold(tr.holds.step);
      }
      if (tr.vs_smooth < kDescendingFpm && s.press_alt_ft < z - kTopOfDescentFt) {
        if (st.run(tr.holds.tod) >= kTopOfDescentHoldS) {
          tr.phase = Phase::Descent;
          log_top_of_descent(st, z, hold_start_ms(tr.holds.tod));
          return;
        }
      } else {
        clear_hold(tr.holds.tod);
      }
      approach_check(st);
      return;
    }

    case Phase::Descent:
      approach_check(st);
      return;

    case Phase::Approach: {
      // The low point is updated before the test. From 400 ft, the aircraft must be above 700 ft
      // and climbing at more than 500 fpm for 5 s.
      tr.approach_min_agl = std::min(tr.approach_min_agl, s.agl_ft);
      if (tr.vs_smooth > kGoAroundClimbFpm && s.agl_ft > tr.approach_min_agl + kGoAroundRiseFt) {
        if (st.run(tr.holds.go_around) >= kGoAroundHoldS) {
          start_go_around(tr, events, hold_start_ms(tr.holds.go_around),
                          "Go-around from " + fixed_text(tr.approach_min_agl, 0) + " ft AGL",
                          tr.approach_min_agl, clock);
        }
      } else {
        clear_hold(tr.holds.go_around);
      }
      return;
    }

    case Phase::GoAround: {
      if (tr.vs_smooth > kGoAroundToClimbFpm && s.agl_ft > kGoAroundToClimbAglFt) {
        if (st.run(tr.holds.ga_climb) >= kGoAroundToClimbHoldS) {
          tr.phase = Phase::Climb;
          clear_hold(tr.holds.cruise);
          clear_hold(tr.holds.climb_tod);
          // Restarts the highest altitude here. With an old, higher peak kept, the aircraft would
          // be too far below it to count as levelled, and a sink could read as the descent from
          // that peak.
          tr.max_alt_ft = s.press_alt_ft;
          return;
        }
      } else {
        clear_hold(tr.holds.ga_climb);
      }
      if (clock - tr.td_clock >= kGoAroundSettleS) approach_check(st);
      return;
    }

    default:
      return;
  }
}

}  // namespace tarnel
