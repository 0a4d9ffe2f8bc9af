#pragma once
// Bodies of the airline-data commands: get_pilot, get_fleet, get_bids,
// get_latest_ofp, get_live_map, get_finance and deadhead. Each blocks the
// calling thread on the network (the command surface runs them as tasks),
// keeps no state and caches nothing, and answers a JSON value or one sentence.
//
//   AirlineDataCommands airline(api, http, base_url, {
//       .flight_active = [&] { return flights.flight_active(); },
//       .refresh_token_stored = [&] { return auth.stored_refresh_token().has_value(); },
//       .emit_event = [&](const std::string& name, const json::Value& p) { events.emit(name, p); },
//       .start_status_check = [&] { spawn(status_check_task); }});
//   AirlineAnswer bids = airline.get_bids();
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/airline_data_answer.h"
#include "api/api_client.h"
#include "api/http_client.h"
#include "base/json.h"

namespace tarnel {

inline constexpr const char* kDeadheadDuringFlightSentence =
    "Finish or cancel your flight before deadheading.";
inline constexpr const char* kSessionEndedSentence = "Your session has ended. Sign in again.";

// What the bodies use of other services. Every hook must be set.
struct AirlineDataHooks {
  // Whether a flight is in progress (taken for a moment, not held).
  std::function<bool()> flight_active;
  // Whether the keychain holds a refresh token (none also when unreadable).
  std::function<bool()> refresh_token_stored;
  // Broadcasts a front-end event; delivery failures are the hook's to ignore.
  std::function<void(const std::string& name, const json::Value& payload)> emit_event;
  // Starts the one-shot client status check as a task of its own and returns
  // at once.
  std::function<void()> start_status_check;
};

class AirlineDataCommands {
 public:
  // `http` is the shared client (for the public live map), `base_url` the one
  // chosen at start-up. Throws std::invalid_argument when a hook is missing.
  AirlineDataCommands(std::shared_ptr<const ApiClient> api, HttpClient http, std::string base_url,
                      AirlineDataHooks hooks);

  // The Pilot. On a failure with status 426 the status check starts; on any
  // failure while no refresh token is stored, "auth-changed" tells the front
  // end the session has ended.
  AirlineAnswer get_pilot() const;
  // The list of AircraftRef, optionally of one type (none or "" for all).
  AirlineAnswer get_fleet(const std::optional<std::string>& icao_type) const;
  // The list of BidItem.
  AirlineAnswer get_bids() const;
  // The OfpSummary, or null when the server has none (404).
  AirlineAnswer get_latest_ofp() const;
  // With `all` true the signed-in map, falling back silently to the public
  // one on any failure; otherwise the public map only.
  AirlineAnswer get_live_map(std::optional<bool> all) const;
  // The finance document, unchanged.
  AirlineAnswer get_finance() const;
  // Refused while a flight is in progress; both codes trimmed and
  // upper-cased before they are sent.
  AirlineAnswer deadhead(const std::string& to_icao,
                         const std::optional<std::string>& icao_type) const;

 private:
  std::shared_ptr<const ApiClient> api_;
  HttpClient http_;
  std::string base_url_;
  AirlineDataHooks hooks_;
};

}  // namespace tarnel
