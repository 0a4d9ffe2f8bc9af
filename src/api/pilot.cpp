/*
 * Maps the pilot's profile between JSON and Pilot, with both functions naming the same keys.
 * Reading knows three kinds of field: those that must be there, texts that may be absent, and two
 * switches with a fallback.
 */
#include "api/pilot.h"

#include "api/airline_data_json.h"
#include "base/json_reader.h"
#include "base/json_writer.h"

namespace tarnel {

Pilot Pilot::from_json(const json::Value& v) {
  json::ObjectReader r(v, "Pilot");
  Pilot p;
  p.id = r.required<std::string>("id");
  p.pilot_id = r.required<std::string>("pilotId");
  p.name = r.required<std::string>("name");
  p.rank = r.optional<std::string>("rank");
  p.location_icao = r.optional<std::string>("locationIcao");
  p.home_icao = r.optional<std::string>("homeIcao");
  p.simbrief_linked = r.required<bool>("simbriefLinked");
  p.hoppie_station = r.required<std::string>("hoppieStation");
  p.airline_icao = r.required<std::string>("airlineIcao");
  p.charter_enabled = r.required<bool>("charterEnabled");
  // With required(), a server that does not send these two switches would have its whole profile
  // refused. simbriefLinked and charterEnabled have no such fallback.
  p.deadhead_enabled = present_or<bool>(r, "deadheadEnabled", false);
  p.private_flights = present_or<bool>(r, "privateFlights", false);
  p.banner = r.optional<std::string>("banner");
  p.banner_link = r.optional<std::string>("bannerLink");
  return p;
}

// A profile read without the two switches is written with both as false, so the front end finds a
// boolean there either way.
json::Value Pilot::to_json() const {
  return json::ObjectWriter()
      .add("id", id)
      .add("pilotId", pilot_id)
      .add("name", name)
      .add("rank", rank)
      .add("locationIcao", location_icao)
      .add("homeIcao", home_icao)
      .add("simbriefLinked", simbrief_linked)
      .add("hoppieStation", hoppie_station)
      .add("airlineIcao", airline_icao)
      .add("charterEnabled", charter_enabled)
      .add("deadheadEnabled", deadhead_enabled)
      .add("privateFlights", private_flights)
      .add("banner", banner)
      .add("bannerLink", banner_link)
      .take();
}

}  // namespace tarnel
