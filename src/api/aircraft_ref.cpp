/*
 * Converts one aircraft record between JSON and its struct, using the same key names in both
 * directions.
 */
#include "api/aircraft_ref.h"

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace tarnel {

AircraftRef AircraftRef::from_json(const json::Value& v) {
  json::ObjectReader r(v, "AircraftRef");
  AircraftRef a;
  a.id = r.required<std::int64_t>("id");
  a.registration = r.required<std::string>("registration");
  a.icao_type = r.required<std::string>("icaoType");
  a.subfleet = r.required<std::string>("subfleet");
  // A missing key and a null both end up as an empty optional, so to_json writes null for either.
  a.location_icao = r.optional<std::string>("locationIcao");
  a.selcal = r.optional<std::string>("selcal");
  return a;
}

json::Value AircraftRef::to_json() const {
  return json::ObjectWriter()
      .add("id", id)
      .add("registration", registration)
      .add("icaoType", icao_type)
      .add("subfleet", subfleet)
      .add("locationIcao", location_icao)
      .add("selcal", selcal)
      .take();
}

}  // namespace tarnel
