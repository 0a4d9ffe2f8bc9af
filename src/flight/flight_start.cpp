/*
 * Turns the pilot's start request into the body posted to the server, and the server's reply into
 * a new active flight. The request is read first, the body is built from it and the simulator's
 * aircraft, and the checked reply then joins the same request in make_started_flight. Malformed
 * input on either side ends in json::Error, which the caller turns into an answer.
 */
#include "flight/flight_start.h"

#include "base/json_reader.h"
#include "base/program_version.h"
#include "sim/xplane/text_util.h"
#include "tracker/flight_vocabulary.h"

namespace tarnel {
namespace {

constexpr std::size_t kSimAircraftChars = 120;
constexpr std::size_t kGateChars = 12;

}  // namespace

// Stops at the first missing or mistyped key, so no half-filled request gets out.
StartRequest read_start_request(const json::Value& req) {
  json::ObjectReader r(req, "StartRequest");
  StartRequest out;
  out.bid_id = r.optional<std::int64_t>("bidId");
  if (auto charter = r.optional<json::Value>("charter")) {
    json::ObjectReader c(*charter, "Charter");
    out.charter = Charter{c.optional<std::string>("flightNumber"),
                          c.required<std::string>("depIcao"), c.required<std::string>("arrIcao")};
  }
  out.ofp_id = r.optional<std::string>("ofpId");
  out.aircraft = r.required<AircraftRef>("aircraft");
  auto network = parse_online_network(r.required<std::string>("network"));
  // The parser reports an unknown name as none. Throwing the reader's own error type lets one
  // catch in the caller cover this case too.
  if (!network) throw json::Error("StartRequest", "network", "unknown network");
  out.network = *network;
  out.gate = r.optional<std::string>("gate");
  out.dep_icao = r.required<std::string>("depIcao");
  out.alt_icao = r.optional<std::string>("altIcao");
  out.sched_out = r.optional<std::string>("schedOut");
  out.sched_in = r.optional<std::string>("schedIn");
  out.planned_fuel_kg = r.optional<std::int64_t>("plannedFuelKg");
  out.cruise_level = r.optional<std::int64_t>("cruiseLevel");
  out.route = r.optional<std::string>("route");
  out.is_private = r.optional_or<bool>("private", false);
  return out;
}

std::string sim_aircraft_text(const SimAircraft& aircraft) {
  std::string text;
  for (const std::string* part : {&aircraft.icao, &aircraft.title}) {
    if (part->empty()) continue;
    // The space goes in only between two parts, so a lone type "C172" stays "C172".
    if (!text.empty()) text += ' ';
    text += *part;
  }
  // Cut after joining, so the limit covers both parts and the space together.
  text = truncate_chars(text, kSimAircraftChars);
  return text.empty() ? "Unknown" : text;
}

std::optional<std::string> clean_gate(const std::optional<std::string>& gate) {
  if (!gate) return std::nullopt;
  // Trimmed before the cut, so leading blanks do not use up the 12 characters. A gate of blanks
  // alone becomes none.
  std::string cut = truncate_chars(trim_white_space(*gate), kGateChars);
  if (cut.empty()) return std::nullopt;
  return cut;
}

json::Value flight_start_body(const StartRequest& req, Simulator sim,
                              const std::string& sim_aircraft) {
  // Absent optional values are left out, not sent as null, and "private" appears only when true.
  // The alternate, schedule, planned fuel, cruise level and route are not posted;
  // make_started_flight keeps them in the local flight.
  json::Value body = json::Value::object();
  if (req.bid_id) body["bidId"] = *req.bid_id;
  if (req.charter) {
    json::Value c = json::Value::object();
    if (req.charter->flight_number) c["flightNumber"] = *req.charter->flight_number;
    c["depIcao"] = req.charter->dep_icao;
    c["arrIcao"] = req.charter->arr_icao;
    body["charter"] = std::move(c);
  }
  if (req.ofp_id) body["ofpId"] = *req.ofp_id;
  body["aircraftId"] = req.aircraft.id;
  body["simulator"] = std::string(simulator_name(sim));
  body["simAircraft"] = sim_aircraft;
  body["clientVersion"] = kProgramVersion;
  body["network"] = std::string(online_network_name(req.network));
  if (auto gate = clean_gate(req.gate)) body["gate"] = *gate;
  if (req.is_private) body["private"] = true;
  return body;
}

FlightStarted read_flight_started(const json::Value& reply) {
  json::ObjectReader r(reply, "FlightStarted");
  // The two reads after this one check that their keys are present with the right type and drop
  // the values, so a reply lacking either is refused.
  FlightStarted out{r.required<std::string>("pirepId"), r.required<std::string>("callsign"),
                    r.required<std::string>("flightNumber"), r.required<std::string>("depIcao"),
                    r.required<std::string>("arrIcao")};
  (void)r.required<std::string>("hoppieStation");
  (void)r.required<std::int64_t>("reportIntervalSec");
  if (out.pirep_id.empty() || out.pirep_id == "." || out.pirep_id == "..")
    throw json::Error("FlightStarted", "pirepId", "not usable as a flight's name");
  return out;
}

ActiveFlight make_started_flight(const StartRequest& req, const FlightStarted& started,
                                 const SimSnapshot& snapshot, const std::string& sim_aircraft,
                                 std::int64_t started_at_ms) {
  ActiveFlight f;
  FlightContext& c = f.ctx;
  c.pirep_id = started.pirep_id;
  c.callsign = started.callsign;
  c.flight_number = started.flight_number;
  // Both airports come from the server's reply and not from the request; the tracker below is
  // built with the same pair.
  c.dep_icao = started.dep_icao;
  c.arr_icao = started.arr_icao;
  c.alt_icao = req.alt_icao;
  c.aircraft = req.aircraft;
  c.simulator = snapshot.sim;
  c.sim_aircraft = sim_aircraft;
  c.network = req.network;
  c.sched_out = req.sched_out;
  c.sched_in = req.sched_in;
  c.planned_fuel_kg = req.planned_fuel_kg;
  c.cruise_level = req.cruise_level;
  c.route = req.route;
  // Cleaned the same way as in the posted body, so the flight keeps the gate the server was given.
  c.dep_gate = clean_gate(req.gate);
  c.started_at_ms = started_at_ms;
  f.tracker = make_tracker(started.dep_icao, started.arr_icao, req.alt_icao, req.cruise_level);
  // Lets the first view show live values before any sample has been recorded.
  f.last_sample = snapshot.state;
  return f;
}

}  // namespace tarnel
