/*
 * Builds the held flight that the service tests start from, with fixed values so that they can
 * spell out expected ids and messages.
 */
#pragma once
// A flight between two airports of the table, as a start would leave it.
#include <cmath>
#include <vector>

#include "flight/active_flight.h"
#include "scenario/light_flight.h"
#include "tracker/geo/geo.h"

namespace tarnel::test {

using scenario::kStartMs;
using scenario::light_flight;
using scenario::LightFlightOptions;

inline ActiveFlight new_flight(const std::string& pirep = "P-1", const std::string& dep = "ZBBB",
                               const std::string& arr = "ZYYY") {
  ActiveFlight f;
  f.ctx.pirep_id = pirep;
  f.ctx.callsign = "TRN42";
  f.ctx.flight_number = "TN42";
  f.ctx.dep_icao = dep;
  f.ctx.arr_icao = arr;
  // The id is 2^53 + 1, which a double cannot hold: passed through floating point it would come
  // back as a different number.
  f.ctx.aircraft = AircraftRef{9007199254740993, "B-1234", "A320", "A320", "ZBBB", std::nullopt};
  f.ctx.sim_aircraft = "A320";
  f.ctx.network = OnlineNetwork::Offline;
  f.ctx.cruise_level = 350;
  f.ctx.started_at_ms = kStartMs;
  // The 350 repeats ctx.cruise_level; change both together.
  f.tracker = make_tracker(dep, arr, std::nullopt, 350);
  return f;
}

}  // namespace tarnel::test
