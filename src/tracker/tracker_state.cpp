/*
 * Builds the starting state of a flight's tracker and compares two trackers; the state then
 * advances sample by sample in tracker_step.
 */
#include "tracker/tracker_state.h"

namespace tarnel {

// A new stored field must be added here by hand, or differences in it go unnoticed. A NaN in any
// compared double makes even a tracker and its own copy unequal.
bool Tracker::operator==(const Tracker& o) const {
  return plan == o.plan && phase == o.phase && oooi == o.oooi && landing == o.landing &&
         distance_nm == o.distance_nm && max_alt_ft == o.max_alt_ft &&
         cruise_alt_ft == o.cruise_alt_ft && target_alt_ft == o.target_alt_ft &&
         zfw_kg == o.zfw_kg && actual_arr_icao == o.actual_arr_icao && diverted == o.diverted &&
         log == o.log && last == o.last && clock == o.clock && vs_smooth == o.vs_smooth &&
         last_airborne == o.last_airborne && liftoff == o.liftoff && off_clock == o.off_clock &&
         td_clock == o.td_clock && g_window_until == o.g_window_until &&
         roll_max_gs == o.roll_max_gs && approach_min_agl == o.approach_min_agl &&
         airborne_fuel_min == o.airborne_fuel_min && stable_flaps == o.stable_flaps &&
         pause_anchor == o.pause_anchor && slew_at == o.slew_at && holds == o.holds &&
         flags == o.flags;
}

Tracker make_tracker(std::string dep_icao, std::string arr_icao,
                     std::optional<std::string> alt_icao,
                     std::optional<std::int64_t> cruise_level) {
  // last stays empty, which makes the first tracker_step only initialise.
  Tracker t;
  t.plan = PlanInfo{std::move(dep_icao), std::move(arr_icao), std::move(alt_icao)};
  if (cruise_level && *cruise_level > 0) {
    // Level 350 gives 35000.0 ft; converting before multiplying avoids integer overflow.
    t.target_alt_ft = static_cast<double>(*cruise_level) * 100.0;
  }
  return t;
}

}  // namespace tarnel
