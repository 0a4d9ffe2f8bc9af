// The stand-in airline's flight endpoints with a recorder of what arrived:
//
//   POST /flights                    start: a new PIREP id (prefix + number), callsign, legs
//                                    (a bid of the served bid list flies its own legs,
//                                    number and callsign)
//   POST /flights/{id}/reports       a report batch: positions and events recorded in
//                                    arrival order; answers the flight's state and uplinks
//   POST /flights/{id}/complete      the completion: recorded, the flight becomes filed
//   POST /flights/{id}/cancel        the flight becomes cancelled
//
// The {id} segment is percent-decoded. Faults (not recorded, since the server did not take
// the request): set_down(true) closes every flight request's connection unanswered; the
// routes' queues script the rest, e.g.
//   flights.routes().reports.enqueue(Reply::json(503, R"({"error":"busy"})"));
//   flights.routes().reports.enqueue(Reply::close_connection());   // reset mid-request
//   flights.routes().complete.enqueue(Reply::never_answer());      // slower than any time-out
//   flights.routes().reports.enqueue(Reply::empty(401));           // token refused once
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "airline/airline.h"
#include "base/json.h"

namespace tarnel::standin {

struct FlightRoutes {
  Route start;
  Route reports;
  Route complete;
  Route cancel;
};

// One request the server took, in order of arrival.
struct FlightArrival {
  std::string kind;  // "start", "reports", "complete", "cancel"
  std::string pirep;
  json::Value body;
};

class StandinFlights {
 public:
  explicit StandinFlights(StandinAirline& airline);
  ~StandinFlights();

  FlightRoutes& routes() { return routes_; }
  // PIREP ids start with this text (default "PR-").
  void set_id_prefix(std::string prefix);
  // Every flight request's connection is closed unanswered while down.
  void set_down(bool down);
  // Completions are taken (and recorded) at once and answered this much later: a client
  // that dies meanwhile never learns that its report was filed.
  void set_completion_delay(std::chrono::milliseconds delay);
  // The next report batch of the flight answers these uplinks (JSON objects).
  void queue_uplink(const std::string& pirep, json::Value uplink);
  // The next report batch of the flight answers CANCELLED.
  void cancel_on_server(const std::string& pirep);

  std::vector<FlightArrival> arrivals() const;
  // Every position and event the flight's batches carried, in order of arrival.
  std::vector<json::Value> positions(const std::string& pirep) const;
  std::vector<json::Value> events(const std::string& pirep) const;
  // The completions taken for the flight, in order.
  std::vector<json::Value> completions(const std::string& pirep) const;
  // Acknowledged uplink ids, in order of arrival.
  std::vector<std::string> acks(const std::string& pirep) const;

  struct Model;

 private:
  std::shared_ptr<Model> model_;
  FlightRoutes routes_;
};

}  // namespace tarnel::standin
