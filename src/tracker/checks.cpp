// The system and limit checks: changes of the aircraft's systems between two
// samples, and the limits the airline reports.
#include <algorithm>
#include <cmath>

#include "tracker/hold_timer.h"
#include "tracker/number_format.h"
#include "tracker/thresholds.h"
#include "tracker/tracker_step.h"

namespace tarnel {

using namespace thresholds;

namespace {

// Leans on the numeric order of Phase: Climb (6) to GoAround (10), both ends included. Takeoff (4)
// and Landing (11) fall outside, so a phase inserted into the enum can change this answer.
bool airborne_phase(Phase phase) {
  return phase >= Phase::Climb && phase <= Phase::GoAround;
}

// A limit fires once per excursion: the hold times the condition, the flag
// remembers that its event was logged; both clear when the condition does.
template <typename Fire>
void watch_limit(bool condition, Hold& hold, bool& flag, double needed, double clock,
                 std::int64_t at_ms, Fire fire) {
  // One sample without the condition ends the excursion, so the next one has to last the full time
  // again before it fires.
  if (!condition) {
    clear_hold(hold);
    flag = false;
    return;
  }
  // run_hold stands left of the && so that it runs on every sample with the condition true, also
  // after the event was logged; swapping the two would stop it once the flag is set.
  if (run_hold(hold, clock, at_ms) >= needed && !flag) {
    flag = true;
    fire();
  }
}

}  // namespace

// Each check but the flaps compares this sample with the previous one, so a change that is undone
// between two samples leaves no event. Only the flaps carry a setting and a hold in the tracker
// from call to call.
void check_systems(Tracker& tracker, EventList& events, const SimState& prev, const SimState& s,
                   double clock) {
  const std::int64_t at = s.at_ms;

  if (s.beacon != prev.beacon) {
    if (s.beacon) {
      log_event(tracker, events, EventCode::BeaconOn, at, "Beacon on");
    } else {
      log_event(tracker, events, EventCode::BeaconOff, at, "Beacon off");
    }
  }

  const unsigned running = s.engines_running;
  if (running > prev.engines_running) {
    // Keeps the text consistent when the engine count is below the running count: a count of 0
    // with 2 running reads "2 of 2". Several engines starting between two samples give one event
    // with the new total.
    const unsigned of = std::max<unsigned>(s.engine_count, running);
    log_event(tracker, events, EventCode::EngineStart, at,
              "Engine start, " + std::to_string(running) + " of " + std::to_string(of) + " running",
              {{"running", static_cast<double>(running)}});
  } else if (running < prev.engines_running) {
    log_event(tracker, events, EventCode::EngineShutdown, at,
              "Engine shutdown, " + std::to_string(running) + " running",
              {{"running", static_cast<double>(running)}});
  }

  // Both samples must know the door state; going from unknown to open or closed logs nothing.
  if (prev.doors_open && s.doors_open && *prev.doors_open != *s.doors_open) {
    if (*s.doors_open) {
      log_event(tracker, events, EventCode::DoorsOpen, at, "Door open");
    } else {
      log_event(tracker, events, EventCode::DoorsClosed, at, "All doors closed");
    }
  }

  // Only setting the brake on the ground is logged; releasing it gives no event.
  if (!prev.parking_brake && s.parking_brake && s.on_ground) {
    log_event(tracker, events, EventCode::ParkingBrakeSet, at, "Parking brake set");
  }

  if (!s.on_ground && s.gear_down != prev.gear_down) {
    DataPairs data{{"altitudeFt", round0(s.ind_alt_ft)}};
    if (s.gear_down) {
      log_event(tracker, events, EventCode::GearDown, at, "Gear down", std::move(data));
    } else {
      log_event(tracker, events, EventCode::GearUp, at, "Gear up", std::move(data));
    }
  }

  // Flaps: logged once the handle has settled away from the last setting.
  const bool candidate = std::fabs(s.flaps - tracker.stable_flaps) > kFlapsChangedBy &&
                         std::fabs(s.flaps - prev.flaps) < kFlapsSettledWithin;
  // A handle still moving, or back near the last logged setting, restarts the hold, so passing
  // through an intermediate setting logs nothing unless the handle rests there long enough.
  if (!candidate) {
    clear_hold(tracker.holds.flaps);
  } else if (run_hold(tracker.holds.flaps, clock, at) >= kFlapsHoldS) {
    // Taking the new setting as the stable one ends the candidacy, so the same setting is not
    // logged again on the next sample.
    clear_hold(tracker.holds.flaps);
    tracker.stable_flaps = s.flaps;
    // The handle position is a fraction: 0.25 gives 25 percent.
    const double pct = round0(s.flaps * 100.0);
    log_event(tracker, events, EventCode::Flaps, at, "Flap handle " + shortest_text(pct) + "%",
              {{"handlePct", pct}, {"iasKt", round0(s.ias_kt)}});
  }
}

// Judges a single sample; what must be remembered between calls sits in the tracker's holds, flags
// and fuel minimum.
void check_limits(Tracker& tracker, EventList& events, const SimState& s, double clock) {
  const std::int64_t at = s.at_ms;
  const bool airborne = !s.on_ground;

  // Fuel added in flight.
  if (!airborne) {
    // Forgetting the minimum on the ground keeps fuel loaded there from counting as added in
    // flight.
    tracker.airborne_fuel_min.reset();
  } else if (tracker.oooi.off || airborne_phase(tracker.phase)) {
    // The first sample in flight only sets the baseline, so it gives an increase of 0.
    if (!tracker.airborne_fuel_min) {
      tracker.airborne_fuel_min = s.fuel_kg;
    } else if (s.fuel_kg < *tracker.airborne_fuel_min) {
      tracker.airborne_fuel_min = s.fuel_kg;
    }
    // Measured from the lowest fuel seen, not from the previous sample, so a slow increase adds
    // up: from a minimum of 5000 kg, steps to 5100 and 5300 give 100 and then 300.
    const double added = s.fuel_kg - *tracker.airborne_fuel_min;
    if (added > kAirborneRefuelKg) {
      // Raising the baseline to the present fuel keeps the same increase from being logged again;
      // another event needs a further rise above the limit.
      tracker.airborne_fuel_min = s.fuel_kg;
      log_event(tracker, events, EventCode::RefuelAirborne, at,
                "Fuel increased by " + fixed_text(added, 0) + " kg in flight",
                {{"addedKg", round0(added)}});
    }
  }

  // Unlike the other limits here, this one also applies on the ground.
  watch_limit(s.overspeed, tracker.holds.overspeed, tracker.flags.overspeed, kOverspeedHoldS, clock,
              at, [&] {
                log_event(tracker, events, EventCode::Overspeed, at,
                          "Overspeed at " + fixed_text(s.ias_kt, 0) + " kt",
                          {{"iasKt", round0(s.ias_kt)}});
              });

  watch_limit(airborne && s.stall, tracker.holds.stall, tracker.flags.stall, kStallHoldS, clock, at,
              [&] {
                log_event(tracker, events, EventCode::Stall, at,
                          "Stall warning at " + fixed_text(s.ias_kt, 0) + " kt",
                          {{"iasKt", round0(s.ias_kt)}});
              });

  // Uses indicated altitude, not height above the ground. Touching down makes this false, which
  // clears the holds and flags of both checks below.
  const bool low = airborne && s.ind_alt_ft < kLowAltitudeFt;
  watch_limit(low && s.ias_kt > kLowAltitudeMaxIasKt, tracker.holds.speed10k,
              tracker.flags.speed10k, kLowSpeedHoldS, clock, at, [&] {
                log_event(tracker, events, EventCode::SpeedBelow10k, at,
                          fixed_text(s.ias_kt, 0) + " kt below 10,000 ft",
                          {{"altitudeFt", round0(s.ind_alt_ft)}, {"iasKt", round0(s.ias_kt)}});
              });

  watch_limit(low && !s.landing_lights, tracker.holds.lights10k, tracker.flags.lights10k,
              kLowLightsHoldS, clock, at, [&] {
                log_event(tracker, events, EventCode::LightsLandingBelow10k, at,
                          "Landing lights off below 10,000 ft",
                          {{"altitudeFt", round0(s.ind_alt_ft)}});
              });
}

}  // namespace tarnel
