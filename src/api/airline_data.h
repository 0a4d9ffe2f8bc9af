#pragma once
// The airline-data endpoints under the API root. Each call blocks the calling
// thread (run it as a task), goes through the request helper (token, one
// resend after a first 401, fixed sentences) and reads a 2xx answer strictly:
// one unreadable record refuses the whole answer.
#include <optional>
#include <string>
#include <vector>

#include "api/aircraft_ref.h"
#include "api/api_client.h"
#include "api/bids.h"
#include "api/deadhead.h"
#include "api/ofp_summary.h"
#include "api/pilot.h"
#include "base/json.h"

namespace tarnel {

// GET "/me".
ApiResult<Pilot> fetch_profile(const ApiClient& api);

// GET "/fleet"; with the query "type" only when `icao_type` is given and not
// empty (sent unchanged, form-encoded).
ApiResult<std::vector<AircraftRef>> fetch_fleet(const ApiClient& api,
                                                const std::optional<std::string>& icao_type);

// GET "/livemap": any JSON value, unchanged.
ApiResult<json::Value> fetch_live_map(const ApiClient& api);

// GET "/finance": any JSON value, unchanged.
ApiResult<json::Value> fetch_finance(const ApiClient& api);

// GET "/bids", in the server's order.
ApiResult<std::vector<BidItem>> fetch_bids(const ApiClient& api);

// POST "/simbrief/latest" with the body {}.
ApiResult<OfpSummary> fetch_latest_ofp(const ApiClient& api);

// POST "/deadhead" with the request as compact JSON.
ApiResult<DeadheadResult> request_deadhead(const ApiClient& api, const DeadheadRequest& request);

}  // namespace tarnel
