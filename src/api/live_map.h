#pragma once
// The public live map, {base}/api/livemap: outside the API root, without a
// token, and with sentences of its own.
#include <string>

#include "api/airline_data_answer.h"
#include "api/http_client.h"

namespace tarnel {

inline constexpr const char* kLiveMapUnreachableSentence =
    "Tarnel Airlines is not reachable right now.";
inline constexpr const char* kLiveMapUnavailableSentence =
    "The live map is not available right now.";

// GET {base}/api/livemap with "Accept: application/json" and no Authorization
// header. The answer is the document as decoded; failures: no answer, a
// status outside 2xx (the body unread), or a body that is not JSON. Blocks.
AirlineAnswer fetch_public_live_map(const HttpClient& http, const std::string& base_url);

}  // namespace tarnel
