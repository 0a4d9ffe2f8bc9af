#pragma once
// The flight service: the active flight, its listeners, the per-sample
// bookkeeping the hub runs, crew presence and the flight commands.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "flight/crew_presence.h"
#include "flight/departure_check.h"
#include "flight/flight_view.h"
#include "sim/sim_state.h"
#include "sim/sim_status.h"

namespace tarnel {

// What the tray's status line shows of the active flight.
struct StatusLineFlight {
  std::string callsign;
  std::string phase_label;
  bool has_sample = false;  // the flight has a last simulator sample
  double press_alt_ft = 0;  // of that sample
  bool on_ground = false;   // of that sample
};

using FlightListener = std::function<void(std::optional<FlightView> view)>;
using CrewBannerListener = std::function<void(std::optional<CrewBanner> banner)>;
// The hub's latest sample with its simulator and aircraft, none without one.
using SimSnapshotSource = std::function<std::optional<SimSnapshot>()>;

class FlightService {
 public:
  virtual ~FlightService() = default;

  // A flight is held (being filed or not).
  virtual bool flight_active() = 0;
  // The view of the active flight, none without one.
  virtual std::optional<FlightView> flight_view() = 0;
  // The shared-cockpit presence banner, none when there is none.
  virtual std::optional<CrewBanner> current_presence() = 0;
  // `snapshot` is the hub's latest sample (none without a simulator).
  virtual DepartureCheck check_departure(const std::optional<SimSnapshot>& snapshot,
                                         const std::string& dep_icao) = 0;
  // Read under the active-flight lock; none without a flight.
  virtual std::optional<StatusLineFlight> status_line_flight() = 0;

  // Called after every change of the active flight, never under its lock.
  virtual void set_flight_listener(std::shared_ptr<const FlightListener> listener) = 0;
  // Called when the presence banner changes.
  virtual void set_crew_listener(std::shared_ptr<const CrewBannerListener> listener) = 0;

  // Where start_flight reads the simulator; without a source there is none.
  virtual void set_sim_source(SimSnapshotSource source) { (void)source; }

  virtual void start_outbox_sender() = 0;
  virtual void start_netfeed() = 0;

  // What the hub calls, one message at a time, never while holding its own lock.
  // The bookkeeping of one sample of the active simulator.
  virtual void record_sample(const SimState& sample) = 0;
  // The active flight logs "Connected to {label}" or "Lost connection to {label}".
  virtual void log_sim_link(bool connected, std::string_view label) = 0;
  // Hands the current view (or none) to the flight listener.
  virtual void notify_flight() = 0;
  // Crew presence upkeep for one sample; `aircraft_icao` is the simulator's
  // aircraft type, empty when unknown.
  virtual void update_presence(const SimState& sample, const std::string& aircraft_icao) = 0;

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
