#include "airline/airline_data_routes.h"

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace tarnel::standin {
namespace {

using nlohmann::json;

// Building the body through the JSON library escapes quotes and control characters in the text.
Reply error_reply(int status, const std::string& text) {
  return Reply::json(status, json{{"error", text}}.dump());
}

}  // namespace

std::string airline_fixture(const std::string& name) {
  // Binary mode keeps the bytes as they are on disk, with no newline translation.
  std::ifstream in(std::string(TARNEL_AIRLINE_FIXTURES_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("no airline fixture " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

AirlineDataRoutes add_airline_data_routes(StandinAirline& airline) {
  AirlineDataRoutes routes;
  const std::string fleet_text = airline_fixture("fleet.json");

  routes.me = airline.api_route("GET", "/me", Reply::json(200, airline_fixture("pilot.json")));
  routes.bids = airline.api_route("GET", "/bids", Reply::json(200, airline_fixture("bids.json")));
  routes.livemap =
      airline.api_route("GET", "/livemap", Reply::json(200, airline_fixture("livemap.json")));
  routes.finance =
      airline.api_route("GET", "/finance", Reply::json(200, airline_fixture("finance.json")));
  routes.ice = airline.api_route("GET", "/crew/sessions/*/ice",
                                 Reply::json(200, airline_fixture("ice.json")));
  // Registered on the server itself rather than through api_route, hence the full path.
  routes.public_livemap = airline.server().route(
      "GET", "/api/livemap", Reply::json(200, airline_fixture("livemap_public.json")));

  routes.fleet = airline.api_route("GET", "/fleet", [fleet_text](const Request& r) {
    const std::optional<std::string> type = r.query_value("type");
    // Without a type the fixture text goes out byte for byte. With one, the list is parsed and
    // written again, and a type no aircraft has gives an empty array with status 200.
    if (!type) return Reply::json(200, fleet_text);
    json out = json::array();
    for (const json& aircraft : json::parse(fleet_text)) {
      if (aircraft.at("icaoType") == *type) out.push_back(aircraft);
    }
    return Reply::json(200, out.dump());
  });

  const std::string ofp_text = airline_fixture("ofp.json");
  routes.ofp = airline.api_route("POST", "/simbrief/latest", [ofp_text](const Request& r) {
    // With exceptions turned off, unparsable text becomes a discarded value, which is not an
    // object and so takes the 400 branch.
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.empty()) return error_reply(400, "Expected an empty object.");
    return Reply::json(200, ofp_text);
  });

  routes.deadhead = airline.api_route("POST", "/deadhead", [fleet_text](const Request& r) {
    json body = json::parse(r.body, nullptr, false);
    // The key icaoType must be present even when no aircraft is wanted; null is how a request says
    // so.
    if (!body.is_object() || !body.contains("toIcao") || !body["toIcao"].is_string() ||
        !body.contains("icaoType") || !(body["icaoType"].is_null() || body["icaoType"].is_string()))
      return error_reply(400, "Malformed deadhead request.");
    const std::string to = body["toIcao"];
    if (to.size() != 4) return error_reply(422, "Unknown airport.");
    json answer = {{"locationIcao", to}, {"aircraft", nullptr}, {"costCents", -85000}};
    if (body["icaoType"].is_string()) {
      const std::string type = body["icaoType"];
      // Each aircraft is a copy from freshly parsed text, so the new location shows in this answer
      // only and GET /fleet keeps the fixture's location. The first aircraft of the type in
      // fixture order is taken.
      for (json aircraft : json::parse(fleet_text)) {
        if (aircraft.at("icaoType") != type) continue;
        aircraft["locationIcao"] = to;
        answer["aircraft"] = aircraft;
        break;
      }
      if (answer["aircraft"].is_null()) return error_reply(409, "No aircraft of that type.");
    }
    return Reply::json(200, answer.dump());
  });

  // The script route is not in this table, so it cannot be scripted through itself.
  std::map<std::string, Route> by_name = {
      {"me", routes.me},           {"fleet", routes.fleet},
      {"bids", routes.bids},       {"ofp", routes.ofp},
      {"livemap", routes.livemap}, {"public_livemap", routes.public_livemap},
      {"finance", routes.finance}, {"deadhead", routes.deadhead},
      {"ice", routes.ice},
  };
  routes.script = airline.server().route("POST", "/standin/script", [by_name](const Request& r) {
    json s = json::parse(r.body, nullptr, false);
    if (!s.is_object() || !s.contains("route") || !s["route"].is_string())
      return error_reply(400, "Name a route.");
    auto it = by_name.find(s["route"].get<std::string>());
    if (it == by_name.end()) return error_reply(404, "No such route.");
    Reply reply;
    // A true close wins over status, body and contentType, which are then not read.
    if (s.value("close", false)) {
      reply = Reply::close_connection();
    } else {
      const int status = s.value("status", 200);
      const std::string body = s.value("body", std::string());
      reply = body.empty() ? Reply::empty(status) : Reply::json(status, body);
      if (s.contains("contentType") && s["contentType"].is_string())
        reply.headers.set("Content-Type", s["contentType"].get<std::string>());
    }
    const int times = s.value("times", 1);
    Route route = it->second;
    // One request can queue the same reply several times: times 3 adds three entries, and times 0
    // adds none but still reports the count.
    for (int i = 0; i < times; ++i) route.enqueue(reply);
    return Reply::json(200, R"({"queued":)" + std::to_string(route.queued()) + "}");
  });
  return routes;
}

}  // namespace tarnel::standin
