/*
 * Maps a flight plan summary between JSON and OfpSummary, one key for each field. A field added to
 * the struct needs a line in both functions, or it would be lost on the way through JSON.
 */
#include "api/ofp_summary.h"

#include "api/airline_data_json.h"
#include "base/json_reader.h"
#include "base/json_writer.h"

namespace tarnel {

// The first key that is refused ends the read with an exception, so a caller gets a whole summary
// or none.
OfpSummary OfpSummary::from_json(const json::Value& v) {
  json::ObjectReader r(v, "OfpSummary");
  OfpSummary o;
  o.id = r.required<std::string>("id");
  o.callsign = r.required<std::string>("callsign");
  o.flight_number = r.required<std::string>("flightNumber");
  o.dep_icao = r.required<std::string>("depIcao");
  o.arr_icao = r.required<std::string>("arrIcao");
  // An absent text stays none and does not become an empty string, which lets to_json write null
  // for it.
  o.alt_icao = r.optional<std::string>("altIcao");
  o.aircraft_icao = r.required<std::string>("aircraftIcao");
  o.registration = r.optional<std::string>("registration");
  o.route = r.required<std::string>("route");
  o.cruise_level = r.required<std::int64_t>("cruiseLevel");
  o.block_fuel_kg = r.required<std::int64_t>("blockFuelKg");
  o.trip_fuel_kg = r.required<std::int64_t>("tripFuelKg");
  // The one number that may be left out. A document without the key reads as 0 and is written back
  // as 0, so its absence does not survive a round trip.
  o.taxi_fuel_kg = present_or<std::int64_t>(r, "taxiFuelKg", 0);
  o.zfw_kg = r.required<std::int64_t>("zfwKg");
  o.tow_kg = r.required<std::int64_t>("towKg");
  o.pax_count = r.required<std::int64_t>("paxCount");
  o.cargo_kg = r.required<std::int64_t>("cargoKg");
  // Taken as plain text; nothing here parses it or checks its form.
  o.sched_out = r.required<std::string>("schedOut");
  o.sched_in = r.required<std::string>("schedIn");
  o.generated_at = r.required<std::string>("generatedAt");
  return o;
}

json::Value OfpSummary::to_json() const {
  return json::ObjectWriter()
      .add("id", id)
      .add("callsign", callsign)
      .add("flightNumber", flight_number)
      .add("depIcao", dep_icao)
      .add("arrIcao", arr_icao)
      .add("altIcao", alt_icao)
      .add("aircraftIcao", aircraft_icao)
      .add("registration", registration)
      .add("route", route)
      .add("cruiseLevel", cruise_level)
      .add("blockFuelKg", block_fuel_kg)
      .add("tripFuelKg", trip_fuel_kg)
      .add("taxiFuelKg", taxi_fuel_kg)
      .add("zfwKg", zfw_kg)
      .add("towKg", tow_kg)
      .add("paxCount", pax_count)
      .add("cargoKg", cargo_kg)
      .add("schedOut", sched_out)
      .add("schedIn", sched_in)
      .add("generatedAt", generated_at)
      .take();
}

}  // namespace tarnel
