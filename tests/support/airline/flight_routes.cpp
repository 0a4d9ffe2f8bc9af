/*
 * Plays the server side of a flight: start creates it, reports feed it and bring back uplinks, and
 * complete or cancel closes it. Each accepted request is stored on its flight or in a common
 * arrival list, which tests read back through copying accessors. Tests steer the server by
 * queueing uplinks, asking for a cancellation, delaying completion or taking it down. All of this
 * lives in one model guarded by a mutex, which the route handlers share.
 */
#include "airline/flight_routes.h"

#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "airline/airline_data_routes.h"

namespace tarnel::standin {
namespace {

// The value of a hex digit in either case, or -1 for any other character, which decode_segment
// uses to detect a broken escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes %XX and + in a path segment, so "PR%2F1" gives "PR/1". An escape that is cut short or
// has a non-hex digit is copied unchanged, as in "%zz".
std::string decode_segment(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The bid of the served bid list with this id, or null: a flight started
// from it flies the bid's legs under its number and callsign.
json::Value served_bid(const json::Value& bids, const json::Value& bid_id) {
  // A request without a bid arrives here with null and gets null back, without a search.
  if (!bid_id.is_number_integer()) return nullptr;
  for (const auto& bid : bids) {
    if (bid["bidId"] == bid_id) return bid;
  }
  return nullptr;
}

Reply error(int status, const char* text) {
  return Reply::json(status, json::dump(json::Value{{"error", text}}));
}

}  // namespace

struct StandinFlights::Model {
  struct Flight {
    std::string state = "IN_PROGRESS";  // then "FILED" or "CANCELLED"
    // Set by a test and read only by the reports route, so the client learns of the cancellation
    // in its next report's answer.
    bool cancel_next = false;
    std::vector<json::Value> uplinks;
    std::vector<json::Value> positions;
    std::vector<json::Value> events;
    std::vector<json::Value> completions;
    std::vector<std::string> acks;
  };
  mutable std::mutex mu;
  std::string prefix = "PR-";
  std::uint64_t next = 1;
  bool down = false;
  std::chrono::milliseconds completion_delay{0};
  std::map<std::string, Flight> flights;
  // Accepted requests of all flights in the order they were handled; refused ones are not added.
  std::vector<FlightArrival> arrivals;
};

StandinFlights::StandinFlights(StandinAirline& airline) : model_(std::make_shared<Model>()) {
  auto model = model_;
  // Turns the parser's exception into an empty optional, so each route can answer malformed text
  // with its own 422.
  auto parse = [](const Request& r) -> std::optional<json::Value> {
    try {
      return json::parse(r.body);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // The in-progress flight that the request's {id} names, with that id, or the answer that
  // turns the request away: the server down, no such flight, or a flight already closed.
  using Found = std::variant<std::pair<std::string, Model::Flight*>, Reply>;
  // The caller must hold the mutex and keep it while using the pointer. Since this check runs
  // before the body is read, a closed flight answers 409 even to a malformed report.
  auto open_flight = [](Model& m, const Request& r) -> Found {
    if (m.down) return Reply::close_connection();
    std::string id = decode_segment(r.path_params.at(0));
    auto it = m.flights.find(id);
    if (it == m.flights.end()) return error(404, "No such flight.");
    if (it->second.state != "IN_PROGRESS") return error(409, "The flight is closed.");
    // A pointer to a map element stays valid when other flights are added.
    return std::pair{std::move(id), &it->second};
  };
  // Read once at construction, which throws if the fixture is missing.
  const json::Value bids = json::parse(airline_fixture("bids.json"));
  routes_.start = airline.api_route("POST", "/flights", [model, parse, bids](const Request& r) {
    std::lock_guard lock(model->mu);
    if (model->down) return Reply::close_connection();
    auto body = parse(r);
    if (!body || !body->is_object() || !body->contains("aircraftId"))
      return error(422, "The flight could not be started.");
    const std::string id = model->prefix + std::to_string(model->next++);
    // Creates the entry, or keeps one that already exists: uplinks queued for "PR-1" before the
    // first start are waiting when that flight begins.
    model->flights[id];
    model->arrivals.push_back({"start", id, *body});
    json::Value out = json::Value::object();
    out["pirepId"] = id;
    // The counter has already moved on: the first flight is PR-1, next is then 2, and the callsign
    // is TRN42 with flight number TN42.
    out["callsign"] = "TRN" + std::to_string(model->next + 40);
    out["flightNumber"] = "TN" + std::to_string(model->next + 40);
    const json::Value* charter = body->contains("charter") ? &(*body)["charter"] : nullptr;
    out["depIcao"] = charter ? (*charter)["depIcao"] : json::Value("ZBBB");
    out["arrIcao"] = charter ? (*charter)["arrIcao"] : json::Value("ZYYY");
    // A charter takes precedence, so a bid named alongside it is ignored. Without a charter, a
    // known bid replaces the made-up callsign, flight number and both airports; an unknown one
    // leaves the defaults.
    if (const json::Value bid = served_bid(bids, body->value("bidId", json::Value()));
        !charter && !bid.is_null()) {
      for (const char* key : {"callsign", "flightNumber", "depIcao", "arrIcao"})
        out[key] = bid[key];
    }
    out["hoppieStation"] = "TRN";
    out["reportIntervalSec"] = 15;
    return Reply::json(201, json::dump(out));
  });
  routes_.reports = airline.api_route(
      "POST", "/flights/*/reports", [model, parse, open_flight](const Request& r) {
        std::lock_guard lock(model->mu);
        auto found = open_flight(*model, r);
        if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
        auto& [id, flight] = std::get<0>(found);
        auto body = parse(r);
        if (!body || !body->is_object() || !(*body)["positions"].is_array() ||
            !(*body)["events"].is_array() || !(*body)["ackUplinks"].is_array())
          return error(422, "The reports could not be read.");
        auto& f = *flight;
        // Recorded before the cancellation below, so the report that learns of it is still kept in
        // full.
        model->arrivals.push_back({"reports", id, *body});
        for (const auto& p : (*body)["positions"]) f.positions.push_back(p);
        for (const auto& e : (*body)["events"]) f.events.push_back(e);
        for (const auto& a : (*body)["ackUplinks"]) f.acks.push_back(a.get<std::string>());
        json::Value out = json::Value::object();
        out["ok"] = true;
        // This report still gets a 200 with state CANCELLED; requests that follow for the flight
        // are turned away with 409.
        if (f.cancel_next) f.state = "CANCELLED";
        out["state"] = f.cancel_next ? "CANCELLED" : "IN_PROGRESS";
        out["uplinks"] = json::Value::array();
        for (const auto& u : f.uplinks) out["uplinks"].push_back(u);
        // Each uplink is handed out once, whether or not the client later acknowledges it.
        f.uplinks.clear();
        return Reply::json(200, json::dump(out));
      });
  routes_.complete = airline.api_route(
      "POST", "/flights/*/complete", [model, parse, open_flight](const Request& r) {
        std::lock_guard lock(model->mu);
        auto found = open_flight(*model, r);
        if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
        auto& [id, flight] = std::get<0>(found);
        auto body = parse(r);
        if (!body || !body->is_object() || !body->contains("inAt"))
          return error(422, "The report could not be read.");
        // The flight is closed before the delayed answer goes out, so a client that gives up
        // waiting and sends the completion again gets 409.
        flight->state = "FILED";
        flight->completions.push_back(*body);
        model->arrivals.push_back({"complete", id, *body});
        json::Value out = json::Value::object();
        out["pirepId"] = id;
        out["state"] = "ACCEPTED";
        out["score"] = 93;
        out["url"] = "https://airline.invalid/pireps/" + id;
        return Reply::json(200, json::dump(out)).with_delay(model->completion_delay);
      });
  routes_.cancel =
      airline.api_route("POST", "/flights/*/cancel", [model, open_flight](const Request& r) {
        std::lock_guard lock(model->mu);
        auto found = open_flight(*model, r);
        if (auto* refused = std::get_if<Reply>(&found)) return std::move(*refused);
        auto& [id, flight] = std::get<0>(found);
        flight->state = "CANCELLED";
        model->arrivals.push_back({"cancel", id, json::Value::object()});
        return Reply::json(200, "{}");
      });
}

StandinFlights::~StandinFlights() = default;

void StandinFlights::set_id_prefix(std::string prefix) {
  std::lock_guard lock(model_->mu);
  // Only flights started later use the new prefix; the running number is not reset.
  model_->prefix = std::move(prefix);
}

void StandinFlights::set_down(bool down) {
  std::lock_guard lock(model_->mu);
  // While down, all four flight routes drop the connection and record nothing, and the flights
  // keep their state for when the server is up again.
  model_->down = down;
}

void StandinFlights::set_completion_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(model_->mu);
  model_->completion_delay = delay;
}

void StandinFlights::queue_uplink(const std::string& pirep, json::Value uplink) {
  std::lock_guard lock(model_->mu);
  // An id not yet started gets an entry here, so an uplink can be queued ahead of the start.
  model_->flights[pirep].uplinks.push_back(std::move(uplink));
}

void StandinFlights::cancel_on_server(const std::string& pirep) {
  std::lock_guard lock(model_->mu);
  model_->flights[pirep].cancel_next = true;
}

std::vector<FlightArrival> StandinFlights::arrivals() const {
  std::lock_guard lock(model_->mu);
  return model_->arrivals;
}

// Copies one of a flight's lists, chosen by member pointer, while holding the lock, so the result
// is unaffected by later requests. An unknown flight gives an empty list and is not created.
template <class T>
static std::vector<T> of_flight(const StandinFlights::Model& m, const std::string& pirep,
                                std::vector<T> StandinFlights::Model::Flight::*field) {
  std::lock_guard lock(m.mu);
  auto it = m.flights.find(pirep);
  return it == m.flights.end() ? std::vector<T>{} : it->second.*field;
}

std::vector<json::Value> StandinFlights::positions(const std::string& pirep) const {
  return of_flight(*model_, pirep, &Model::Flight::positions);
}
std::vector<json::Value> StandinFlights::events(const std::string& pirep) const {
  return of_flight(*model_, pirep, &Model::Flight::events);
}
std::vector<json::Value> StandinFlights::completions(const std::string& pirep) const {
  return of_flight(*model_, pirep, &Model::Flight::completions);
}
std::vector<std::string> StandinFlights::acks(const std::string& pirep) const {
  return of_flight(*model_, pirep, &Model::Flight::acks);
}

}  // namespace tarnel::standin
