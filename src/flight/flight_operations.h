#pragma once
// The flight service over the local store: the active-flight slot, the
// per-sample bookkeeping, the flight view, crew presence and the traffic
// feed's access to the flight.
//
//   auto opened = open_flight_service(data_dir / "acars.db", deps);
//   if (!opened.service) stop(opened.error);
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "api/http_client.h"
#include "base/clock.h"
#include "base/notify.h"
#include "flight/active_flight.h"
#include "flight/flight_service.h"
#include "netfeed/feed_flight.h"
#include "netfeed/netfeed_task.h"
#include "store/store.h"

namespace tarnel {

class Runtime;

struct FlightServiceDeps {
  std::shared_ptr<ApiClient> api;
  // now_ms and the traffic feed's waits.
  std::shared_ptr<Clock> clock;
  // The traffic feed runs on this runtime with this client; without either it
  // is not started.
  Runtime* runtime = nullptr;
  std::optional<HttpClient> http;
  netfeed::NetfeedOptions netfeed;
  // The outbox sender's random back-off factor, uniform in [0.5, 1).
  std::function<double()> backoff_factor;
  // Where the service reports what it drops; standard error when unset.
  std::function<void(const std::string&)> log;
};

// The server's reply to a completion.
struct FlightCompleted {
  std::string pirep_id;
  std::string state;  // "PENDING" or "ACCEPTED"
  std::int64_t score = 0;
  std::string url;

  // Strict: an object or an array of the four values. Throws json::Error.
  static FlightCompleted from_json(const json::Value& value);
  json::Value to_json() const;
};

struct Completion {
  // None when the server took the report but its reply could not be read.
  std::optional<FlightCompleted> result;
  std::string callsign;
};

class FlightOperations final : public FlightService,
                               public netfeed::ActiveFlightAccess,
                               public std::enable_shared_from_this<FlightOperations> {
 public:
  // `loaded` is the first content of the active-flight slot.
  FlightOperations(std::shared_ptr<Store> store, FlightServiceDeps deps,
                   std::optional<ActiveFlight> loaded);

  bool flight_active() override;
  std::optional<FlightView> flight_view() override;
  std::optional<CrewBanner> current_presence() override;
  DepartureCheck check_departure(const std::optional<SimSnapshot>& snapshot,
                                 const std::string& dep_icao) override;
  std::optional<StatusLineFlight> status_line_flight() override;
  void set_flight_listener(std::shared_ptr<const FlightListener> listener) override;
  void set_crew_listener(std::shared_ptr<const CrewBannerListener> listener) override;
  void set_sim_source(SimSnapshotSource source) override;
  void start_outbox_sender() override;
  void start_netfeed() override;

  void record_sample(const SimState& sample) override;
  void log_sim_link(bool connected, std::string_view label) override;
  void notify_flight() override;
  void update_presence(const SimState& sample, const std::string& aircraft_icao) override;

  std::optional<std::string> check_start_request(const json::Value& req) override;
  void start_flight(json::Value req, Responder done) override;
  void file_flight(std::optional<std::string> notes, std::optional<std::string> delay_code,
                   Responder done) override;
  void cancel_flight(Responder done) override;

  void with_active_flight(const std::function<bool(netfeed::FeedFlightView*)>& visit) override;

  // Forgets a flight locally: takes it out of the slot when the slot holds it,
  // then, still holding the slot, deletes its outbox rows and (when the slot
  // held it or was empty) its saved copy; then notifies.
  void end_flight(const std::string& pirep_id);
  // One report exchange: more = a batch was full and more rows may wait.
  ApiResult<bool> send_reports();
  // Posts the filing once the flight's queued reports are all sent.
  ApiResult<Completion> complete_flight();
  // One pass of the outbox sender (blocking); true when it failed.
  struct SenderPass {
    bool failed = false;
    bool more = false;
  };
  SenderPass sender_pass();
  // Replaces the banner; the crew listener hears of a change.
  void set_crew_banner(std::optional<CrewBanner> banner);
  // Wall-clock milliseconds since the Unix epoch.
  std::int64_t now_ms() const;
  // How many times the outbox sender was woken (the sender consumes them).
  std::uint64_t wakes() const;

  // Runs `f` on the held flight under the slot lock (tests and tools).
  void inspect(const std::function<void(const std::optional<ActiveFlight>&)>& f);

 private:
  void wake_sender();
  std::optional<SimSnapshot> sim_snapshot();
  Answer start_flight_body(const json::Value& req);
  ApiResult<bool> send_reports_locked();
  ApiResult<Completion> complete_flight_locked();
  void note_pass_error(const RequestError& error);
  void log(const std::string& line);
  void presence_heartbeat(PresenceReport report);

  std::shared_ptr<Store> store_;
  FlightServiceDeps deps_;

  std::mutex current_mutex_;
  std::optional<ActiveFlight> current_;

  std::atomic<std::uint64_t> wakes_{0};
  std::atomic<bool> sender_started_{false};

  // One start at a time: a second start waits for the first and then finds
  // the flight it made.
  std::mutex start_mutex_;

  // Held across every exchange, filing and completion with the server.
  std::mutex send_mutex_;
  Notify wake_;

  std::mutex sim_source_mutex_;
  SimSnapshotSource sim_source_;

  std::mutex flight_listener_mutex_;
  std::shared_ptr<const FlightListener> flight_listener_;

  std::mutex crew_mutex_;
  CrewPresence crew_;
  std::mutex crew_listener_mutex_;
  std::shared_ptr<const CrewBannerListener> crew_listener_;
};

// Opens the store at `db_path`, loads the saved flight and builds the service.
OpenedFlightService open_flight_service(const std::filesystem::path& db_path,
                                        FlightServiceDeps deps);

// True when `interval` ms have passed from `since` to `now`. A clock set back
// (a negative difference) also counts as passed, so that intervals do not stop
// until the clock has caught up again.
bool interval_passed(std::int64_t now, std::int64_t since, std::int64_t interval);

}  // namespace tarnel
