/*
 * Compares the simulator's position with the planned departure airport and words the result for
 * the pilot. Without a sample the check fails as not connected; with one, the distance to the
 * airport decides, and a refusal may also name the airport where the aircraft stands.
 */
#include "flight/departure_check.h"

#include <cmath>

#include "tracker/geo/geo.h"
#include "tracker/number_format.h"

namespace tarnel {
namespace {

constexpr double kAtAirportNm = 5.0;

// Upper case of the letters an airport code can hold; other characters stay.
std::string upper(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

json::Value DepartureCheck::to_json() const {
  json::Value o = json::Value::object();
  o["connected"] = connected;
  o["ok"] = ok;
  o["distanceNm"] = distance_nm ? json::Value(*distance_nm) : json::Value(nullptr);
  o["message"] = message;
  return o;
}

DepartureCheck check_departure(const std::optional<SimSnapshot>& snapshot,
                               const std::string& dep_icao) {
  if (!snapshot) return {false, false, std::nullopt, "Connect your simulator to start."};
  const geo::Airport* airport = geo::find_airport(upper(dep_icao));
  // An airport that is not in the list lets the start go ahead, with no distance given, since
  // there is nothing to measure against.
  if (!airport) {
    return {true, true, std::nullopt,
            dep_icao + " is not in the airport list, so the position check is skipped."};
  }
  const SimState& s = snapshot->state;
  const double d = geo::distance_nm(s.lat, s.lon, airport->lat, airport->lon);
  DepartureCheck out;
  out.connected = true;
  out.distance_nm = std::round(d * 10.0) / 10.0;
  // The unrounded distance decides. At 5.04 nm the field shows 5.0, yet the check fails.
  out.ok = d <= kAtAirportNm;
  const std::string code = airport->code;
  if (out.ok) {
    out.message = "At " + code;
    return out;
  }
  std::string suffix;
  // The hint is added only when the nearest airport is a different one and lies within the same 5
  // nm.
  if (auto near = geo::nearest_airport(s.lat, s.lon);
      near && near->airport && near->airport->code != code && near->distance_nm <= kAtAirportNm) {
    suffix = " Your simulator is at " + std::string(near->airport->code) + ".";
  }
  out.message = "Move the aircraft to " + code + " to start. It is " + fixed_text(d, 0) +
                " nm away." + suffix;
  return out;
}

}  // namespace tarnel
