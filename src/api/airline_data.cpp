/*
 * Builds the request for each airline-data endpoint, sends it through the caller's client and
 * decodes the answer into the type that endpoint returns. The functions keep no state, and
 * failures travel back inside the ApiResult.
 */
#include "api/airline_data.h"

namespace tarnel {

ApiResult<Pilot> fetch_profile(const ApiClient& api) {
  return decode_response<Pilot>(api.send_request({"GET", "/me", {}, std::nullopt}));
}

ApiResult<std::vector<AircraftRef>> fetch_fleet(const ApiClient& api,
                                                const std::optional<std::string>& icao_type) {
  ApiRequest request{"GET", "/fleet", {}, std::nullopt};
  // An empty type counts as no filter; otherwise the query would carry a "type" with no text.
  if (icao_type && !icao_type->empty()) request.query.emplace_back("type", *icao_type);
  return decode_response<std::vector<AircraftRef>>(api.send_request(request));
}

ApiResult<json::Value> fetch_live_map(const ApiClient& api) {
  // Decoding to a plain JSON value demands no particular record shape, so callers must check the
  // fields they use.
  return decode_response<json::Value>(api.send_request({"GET", "/livemap", {}, std::nullopt}));
}

ApiResult<json::Value> fetch_finance(const ApiClient& api) {
  return decode_response<json::Value>(api.send_request({"GET", "/finance", {}, std::nullopt}));
}

ApiResult<std::vector<BidItem>> fetch_bids(const ApiClient& api) {
  return decode_response<std::vector<BidItem>>(
      api.send_request({"GET", "/bids", {}, std::nullopt}));
}

ApiResult<OfpSummary> fetch_latest_ofp(const ApiClient& api) {
  return decode_response<OfpSummary>(
      api.send_request({"POST", "/simbrief/latest", {}, json::Value::object()}));
}

ApiResult<DeadheadResult> request_deadhead(const ApiClient& api, const DeadheadRequest& request) {
  return decode_response<DeadheadResult>(
      api.send_request({"POST", "/deadhead", {}, request.to_json()}));
}

}  // namespace tarnel
