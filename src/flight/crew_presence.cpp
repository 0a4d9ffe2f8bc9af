/*
 * Builds the presence report sent for a guest seat, reads the server's answer and turns it into
 * the banner. SeatRole ties these together: its numeric value indexes both name tables, the wire
 * names go into and come out of JSON, and the labels go into the banner. A sample passes through
 * make_presence_report and to_json; an answer passes through CrewPresenceAck::from_json and
 * banner().
 */
#include "flight/crew_presence.h"

#include <algorithm>
#include <array>

#include "base/json_reader.h"
#include "base/saturate.h"
#include "tracker/flight_vocabulary.h"

namespace tarnel {
namespace {

// Both tables are indexed by SeatRole's value, so their entries must follow the enum's order.
constexpr std::array<std::string_view, 3> kWire = {"PILOT", "COPILOT", "JUMPSEAT"};
constexpr std::array<std::string_view, 3> kLabel = {"Pilot", "Copilot", "Jumpseat"};

// Writes null for an empty optional, so a banner has the same five keys whatever is known of the
// flight.
template <class T>
json::Value opt(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

std::string_view seat_wire_name(SeatRole r) noexcept {
  return kWire[static_cast<std::size_t>(r)];
}
std::string_view seat_label(SeatRole r) noexcept {
  return kLabel[static_cast<std::size_t>(r)];
}
std::optional<SeatRole> seat_role(std::uint8_t role) noexcept {
  // Larger values must stop here, because the name functions index their tables without a check.
  if (role > 2) return std::nullopt;
  return static_cast<SeatRole>(role);
}

json::Value CrewBanner::to_json() const {
  json::Value o = json::Value::object();
  o["role"] = role;
  o["pirepId"] = opt(pirep_id);
  o["callsign"] = opt(callsign);
  o["flightNumber"] = opt(flight_number);
  o["seenMinutes"] = seen_minutes;
  return o;
}

json::Value PresenceReport::to_json() const {
  json::Value o = json::Value::object();
  o["at"] = at;
  o["lat"] = lat;
  o["lon"] = lon;
  o["altitudeFt"] = altitude_ft;
  o["aircraftIcao"] = aircraft_icao;
  o["role"] = std::string(seat_wire_name(role));
  return o;
}

PresenceReport make_presence_report(const SimState& s, std::string_view icao, SeatRole role) {
  PresenceReport r;
  r.at = ms_to_rfc3339(s.at_ms);
  // A position past the valid range is pulled to its edge: a latitude of 90.2 is reported as 90.
  r.lat = std::clamp(s.lat, -90.0, 90.0);
  r.lon = std::clamp(s.lon, -180.0, 180.0);
  r.altitude_ft = saturate_round<std::int64_t>(s.ind_alt_ft);
  r.aircraft_icao = truncate_chars(icao, 4);
  r.role = role;
  return r;
}

CrewPresenceAck CrewPresenceAck::from_json(const json::Value& v) {
  json::ObjectReader r(v, "CrewPresenceAck");
  CrewPresenceAck a;
  const std::string role = r.required<std::string>("role");
  // The match is exact, and its position in the table is the role: "JUMPSEAT" is found at index 2,
  // which is SeatRole::Jumpseat. "Pilot" in mixed case is refused.
  const auto it = std::find(kWire.begin(), kWire.end(), role);
  if (it == kWire.end()) throw json::Error("CrewPresenceAck", "role", "unknown seat");
  a.role = static_cast<SeatRole>(it - kWire.begin());
  a.pirep_id = r.optional<std::string>("pirepId");
  a.callsign = r.optional<std::string>("callsign");
  a.flight_number = r.optional<std::string>("flightNumber");
  a.seen_minutes = r.required<std::int64_t>("seenMinutes");
  return a;
}

CrewBanner CrewPresenceAck::banner() const {
  // The values fill CrewBanner by position, so their order must follow its fields.
  return {std::string(seat_label(role)), pirep_id, callsign, flight_number, seen_minutes};
}

}  // namespace tarnel
