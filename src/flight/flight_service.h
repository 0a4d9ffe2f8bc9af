#pragma once
// The flight service: the active flight, its listeners and the flight
// commands.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json_strict.h"
#include "base/answer.h"

namespace tarnel {

class Hub;

struct DepartureCheck {
  bool connected = false;
  bool ok = false;
  std::optional<double> distance_nm;
  std::string message;
};

// What the tray's status line shows of the active flight.
struct StatusLineFlight {
  std::string callsign;
  std::string phase_label;
  bool has_sample = false;  // the flight has a last simulator sample
  double press_alt_ft = 0;  // of that sample
  bool on_ground = false;   // of that sample
};

using FlightListener = std::function<void(std::optional<json::Value> view)>;
using CrewBannerListener = std::function<void(std::optional<json::Value> banner)>;

class FlightService {
 public:
  virtual ~FlightService() = default;

  virtual bool flight_active() = 0;
  // The FlightView of the active flight, none without one.
  virtual std::optional<json::Value> flight_view() = 0;
  // The shared-cockpit presence banner, none when there is none.
  virtual std::optional<json::Value> current_presence() = 0;
  virtual DepartureCheck departure_check(Hub& hub, const std::string& dep_icao) = 0;
  // Read under the active-flight lock; none without a flight.
  virtual std::optional<StatusLineFlight> status_line_flight() = 0;

  // Called after every change of the active flight, never under its lock.
  virtual void set_flight_listener(std::shared_ptr<const FlightListener> listener) = 0;
  // Called when the presence banner changes.
  virtual void set_crew_listener(std::shared_ptr<const CrewBannerListener> listener) = 0;

  virtual void start_outbox_sender() = 0;
  virtual void start_netfeed() = 0;

  // The StartRequest reader: the error text when `req` is not accepted.
  virtual std::optional<std::string> check_start_request(const json::Value& req) = 0;
  // Task bodies.
  virtual void start_flight(json::Value req, Responder done) = 0;
  virtual void file_flight(std::optional<std::string> notes, std::optional<std::string> delay_code,
                           Responder done) = 0;
  virtual void cancel_flight(Responder done) = 0;
};

// A flight service built on its opened store.
struct OpenedFlightService {
  std::shared_ptr<FlightService> service;  // none when the store could not be opened
  std::string error;                       // the database error
};

}  // namespace tarnel
