// The stand-in airline's data endpoints, answered from the fixtures in
// fixtures/ (a pilot, a fleet of twelve aircraft, bids that use it, a flight
// plan, the live map, finances, a crew session's ICE servers):
//
//   GET  /me, /bids, /livemap, /finance, /crew/sessions/*/ice
//   GET  /fleet[?type=ICAO]            filtered by type on the server side
//   POST /simbrief/latest              expects the body {}
//   POST /deadhead                     {"toIcao":..,"icaoType":..}: the pilot moves there,
//                                      with an aircraft of that type (or none)
//   GET  /api/livemap                  the public map, outside the API root, no token
//
//   StandinAirline airline;
//   AirlineDataRoutes routes = add_airline_data_routes(airline);
//   routes.bids.fail_once(Reply::json(500, R"({"error":"Bids are offline."})"));
//
// Scripted failures for hand runs (tools/console): POST /standin/script with
// {"route":"bids","status":503,"body":"<html>..","contentType":"text/html","times":1}
// queues that reply on the named route ("me", "fleet", "bids", "ofp", "livemap",
// "public_livemap", "finance", "deadhead", "ice"); "close":true drops the
// connection instead of answering. Queued replies skip the bearer check.
#pragma once

#include <string>

#include "airline/airline.h"

namespace tarnel::standin {

struct AirlineDataRoutes {
  Route me;
  Route fleet;
  Route bids;
  Route ofp;
  Route livemap;
  Route public_livemap;
  Route finance;
  Route deadhead;
  Route ice;
  Route script;
};

// The text of fixtures/NAME (e.g. "pilot.json"); throws when it is missing.
std::string airline_fixture(const std::string& name);

AirlineDataRoutes add_airline_data_routes(StandinAirline& airline);

}  // namespace tarnel::standin
