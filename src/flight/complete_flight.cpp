/*
 * Turns a flight report into JSON and back, both for the saved flight and for the body posted when
 * the flight is completed. Writing leaves out optional fields that hold nothing, and reading takes
 * each key by name after record_object has checked the record's shape. The two directions must
 * stay in step: a new field needs its line in to_json, its name in the list of from_json and its
 * read there.
 */
#include "flight/complete_flight.h"

#include <cmath>

#include "base/json_reader.h"
#include "flight/record_reading.h"
#include "tracker/tracker_json.h"

namespace tarnel {
namespace {

// An empty optional leaves its key out altogether instead of writing null.
template <class T>
void add_opt(json::Value& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}

// JSON has no notation for NaN or infinity, so such a value is written as null.
json::Value float_value(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

}  // namespace

json::Value CompleteFlight::to_json() const {
  json::Value o = json::Value::object();
  o["outAt"] = out_at;
  o["offAt"] = off_at;
  o["onAt"] = on_at;
  o["inAt"] = in_at;
  o["fuelOutKg"] = fuel_out_kg;
  o["fuelOffKg"] = fuel_off_kg;
  o["fuelOnKg"] = fuel_on_kg;
  o["fuelInKg"] = fuel_in_kg;
  add_opt(o, "zfwKg", zfw_kg);
  add_opt(o, "towKg", tow_kg);
  add_opt(o, "ldwKg", ldw_kg);
  o["distanceNm"] = distance_nm;
  add_opt(o, "cruiseLevel", cruise_level);
  o["actualArrIcao"] = actual_arr_icao;
  add_opt(o, "depGate", dep_gate);
  add_opt(o, "arrGate", arr_gate);
  add_opt(o, "depRunway", dep_runway);
  add_opt(o, "arrRunway", arr_runway);
  o["landingRateFpm"] = landing_rate_fpm;
  o["landingG"] = float_value(landing_g);
  // Two cases stay apart in the text: no pitch gives no key, while a pitch that is not finite
  // gives the key with null.
  if (touchdown_pitch) o["touchdownPitch"] = float_value(*touchdown_pitch);
  add_opt(o, "touchdownDistFt", touchdown_dist_ft);
  add_opt(o, "delayCode", delay_code);
  add_opt(o, "notes", notes);
  json::Value list = json::Value::array();
  for (const auto& e : events) list.push_back(write_json(e));
  o["events"] = std::move(list);
  return o;
}

CompleteFlight CompleteFlight::from_json(const json::Value& value) {
  constexpr std::string_view kWhat = "CompleteFlight";
  // The names stand in the order in which to_json writes them. Keep that order, since the array
  // form carries no keys and only the position tells its values apart.
  const json::Value v = record_object(
      value, {"outAt",          "offAt",           "onAt",        "inAt",           "fuelOutKg",
              "fuelOffKg",      "fuelOnKg",        "fuelInKg",    "zfwKg",          "towKg",
              "ldwKg",          "distanceNm",      "cruiseLevel", "actualArrIcao",  "depGate",
              "arrGate",        "depRunway",       "arrRunway",   "landingRateFpm", "landingG",
              "touchdownPitch", "touchdownDistFt", "delayCode",   "notes",          "events"},
      kWhat);
  json::ObjectReader r(v, kWhat);
  // Reads a float that must be present but may be null, which becomes NaN. An error that carries
  // no path yet is thrown again with the record and the key filled in, so the message names the
  // field; one that already has a path passes unchanged.
  auto float_key = [&](std::string_view key) {
    try {
      return read_float_or_nan(r.required<json::Value>(key));
    } catch (const json::Error& e) {
      if (e.path().empty()) throw json::Error(std::string(kWhat), std::string(key), e.reason());
      throw;
    }
  };
  CompleteFlight f;
  f.out_at = r.required<std::string>("outAt");
  f.off_at = r.required<std::string>("offAt");
  f.on_at = r.required<std::string>("onAt");
  f.in_at = r.required<std::string>("inAt");
  f.fuel_out_kg = r.required<std::int64_t>("fuelOutKg");
  f.fuel_off_kg = r.required<std::int64_t>("fuelOffKg");
  f.fuel_on_kg = r.required<std::int64_t>("fuelOnKg");
  f.fuel_in_kg = r.required<std::int64_t>("fuelInKg");
  f.zfw_kg = r.optional<std::int64_t>("zfwKg");
  f.tow_kg = r.optional<std::int64_t>("towKg");
  f.ldw_kg = r.optional<std::int64_t>("ldwKg");
  f.distance_nm = r.required<std::int64_t>("distanceNm");
  f.cruise_level = r.optional<std::int64_t>("cruiseLevel");
  f.actual_arr_icao = r.required<std::string>("actualArrIcao");
  f.dep_gate = r.optional<std::string>("depGate");
  f.arr_gate = r.optional<std::string>("arrGate");
  f.dep_runway = r.optional<std::string>("depRunway");
  f.arr_runway = r.optional<std::string>("arrRunway");
  f.landing_rate_fpm = r.required<std::int64_t>("landingRateFpm");
  // NaN is not equal to itself, so a report read back with a null landingG does not compare equal
  // even to its own copy.
  f.landing_g = float_key("landingG");
  f.touchdown_pitch = r.optional<double>("touchdownPitch");
  f.touchdown_dist_ft = r.optional<std::int64_t>("touchdownDistFt");
  f.delay_code = r.optional<std::string>("delayCode");
  f.notes = r.optional<std::string>("notes");
  f.events = r.required<std::vector<FlightEvent>>("events");
  return f;
}

std::string write_complete_flight(const CompleteFlight& flight) {
  return json::dump(flight.to_json());
}

}  // namespace tarnel
