/*
 * Turns the results of the airline-data requests into answers for the front end: JSON on success,
 * one sentence on failure. Most commands pass their result straight through a shared helper. The
 * profile, flight plan, live map and deadhead commands add their own handling around it, using the
 * hooks for session and flight state.
 */
#include "api/airline_data_commands.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "api/airline_data.h"
#include "api/live_map.h"
#include "base/json_writer.h"

namespace tarnel {
namespace {

template <class T>
AirlineAnswer answer(ApiResult<T> result) {
  if (!result) return AirlineAnswer::failure(format_request_error(result.error()));
  return AirlineAnswer::success(json::write(*result));
}

}  // namespace

AirlineDataCommands::AirlineDataCommands(std::shared_ptr<const ApiClient> api, HttpClient http,
                                         std::string base_url, AirlineDataHooks hooks)
    : api_(std::move(api)),
      http_(std::move(http)),
      base_url_(std::move(base_url)),
      hooks_(std::move(hooks)) {
  // Tests the members, because the parameters were already moved from in the initialiser list.
  if (!api_ || !hooks_.flight_active || !hooks_.refresh_token_stored || !hooks_.emit_event ||
      !hooks_.start_status_check)
    throw std::invalid_argument("AirlineDataCommands: a client or hook is missing");
}

AirlineAnswer AirlineDataCommands::get_pilot() const {
  ApiResult<Pilot> result = fetch_profile(*api_);
  if (result) return AirlineAnswer::success(result->to_json());

  const RequestError& error = result.error();
  // Independent of the session check below: one failure can start the status check and also send
  // the event.
  if (error.kind == RequestError::Kind::message && error.status == 426) hooks_.start_status_check();
  // While a refresh token is still stored, a failure only returns its sentence and no event goes
  // out.
  if (!hooks_.refresh_token_stored()) {
    hooks_.emit_event(
        "auth-changed",
        json::ObjectWriter().add("signedIn", false).add("error", kSessionEndedSentence).take());
  }
  return AirlineAnswer::failure(format_request_error(error));
}

AirlineAnswer AirlineDataCommands::get_fleet(const std::optional<std::string>& icao_type) const {
  return answer(fetch_fleet(*api_, icao_type));
}

AirlineAnswer AirlineDataCommands::get_bids() const {
  return answer(fetch_bids(*api_));
}

AirlineAnswer AirlineDataCommands::get_latest_ofp() const {
  ApiResult<OfpSummary> result = fetch_latest_ofp(*api_);
  // 404 is the server saying it holds no plan for the pilot, whatever its
  // body says.
  if (!result && result.error().kind == RequestError::Kind::message && result.error().status == 404)
    return AirlineAnswer::success(nullptr);
  return answer(std::move(result));
}

AirlineAnswer AirlineDataCommands::get_live_map(std::optional<bool> all) const {
  // A missing `all` counts as false and goes directly to the public map.
  if (all.value_or(false)) {
    ApiResult<json::Value> signed_in = fetch_live_map(*api_);
    if (signed_in) return AirlineAnswer::success(std::move(signed_in).value());
    // Any failure of the signed-in map goes on to the public one, unshown.
  }
  return fetch_public_live_map(http_, base_url_);
}

AirlineAnswer AirlineDataCommands::get_finance() const {
  return answer(fetch_finance(*api_));
}

AirlineAnswer AirlineDataCommands::deadhead(const std::string& to_icao,
                                            const std::optional<std::string>& icao_type) const {
  // Checked before the request is built, so nothing reaches the server during a flight.
  if (hooks_.flight_active()) return AirlineAnswer::failure(kDeadheadDuringFlightSentence);
  return answer(request_deadhead(*api_, make_deadhead_request(to_icao, icao_type)));
}

}  // namespace tarnel
