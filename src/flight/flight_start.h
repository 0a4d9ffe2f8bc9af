#pragma once
// Registering a flight with the airline server: the start request as the
// pilot chose it, the body that is posted, and the server's reply.
#include <cstdint>
#include <optional>
#include <string>

#include "api/aircraft_ref.h"
#include "base/json.h"
#include "flight/active_flight.h"
#include "sim/sim_status.h"

namespace tarnel {

struct Charter {
  std::optional<std::string> flight_number;
  std::string dep_icao;
  std::string arr_icao;
};

struct StartRequest {
  std::optional<std::int64_t> bid_id;
  std::optional<Charter> charter;
  std::optional<std::string> ofp_id;
  AircraftRef aircraft;
  OnlineNetwork network = OnlineNetwork::Offline;
  std::optional<std::string> gate;
  std::string dep_icao;
  std::optional<std::string> alt_icao;
  std::optional<std::string> sched_out;
  std::optional<std::string> sched_in;
  std::optional<std::int64_t> planned_fuel_kg;
  std::optional<std::int64_t> cruise_level;
  std::optional<std::string> route;
  bool is_private = false;
};

// Reads a request that passed check_start_request_shape. Throws json::Error.
StartRequest read_start_request(const json::Value& req);

// The aircraft text sent to the server: ICAO type and title, the empty ones
// left out, at most 120 characters; "Unknown" when both are empty.
std::string sim_aircraft_text(const SimAircraft& aircraft);
// The gate without white space at its ends, at most 12 characters; none when empty.
std::optional<std::string> clean_gate(const std::optional<std::string>& gate);

// The body of POST /flights, keys in their fixed order.
json::Value flight_start_body(const StartRequest& req, Simulator sim,
                              const std::string& sim_aircraft);

struct FlightStarted {
  std::string pirep_id;
  std::string callsign;
  std::string flight_number;
  std::string dep_icao;
  std::string arr_icao;
};

// The server's reply to a start. All seven keys are required; a PIREP id that
// is empty, "." or ".." is refused since it names the flight in every later
// path. Throws json::Error.
FlightStarted read_flight_started(const json::Value& reply);

// The new flight: context from the reply and the request, a fresh tracker.
ActiveFlight make_started_flight(const StartRequest& req, const FlightStarted& started,
                                 const SimSnapshot& snapshot, const std::string& sim_aircraft,
                                 std::int64_t started_at_ms);

}  // namespace tarnel
