/*
 * Fetches the live map straight through the HTTP client, past the API client, and turns each
 * failure into one of three fixed sentences.
 */
#include "api/live_map.h"

#include <optional>

#include "api/request_error.h"

namespace tarnel {

AirlineAnswer fetch_public_live_map(const HttpClient& http, const std::string& base_url) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  HttpRequest request;
  request.method = "GET";
  request.url = base + "/api/livemap";
  request.headers.emplace_back("Accept", "application/json");

  std::optional<HttpResponse> answer = http.perform(request);
  if (!answer) return AirlineAnswer::failure(kLiveMapUnreachableSentence);
  if (answer->status < 200 || answer->status > 299)
    return AirlineAnswer::failure(kLiveMapUnavailableSentence);
  // A body that was cut off is not parsed at all and shares the sentence for text that is not
  // JSON.
  if (answer->body_complete) {
    if (std::optional<json::Value> doc = json::try_parse(answer->body))
      return AirlineAnswer::success(std::move(*doc));
  }
  return AirlineAnswer::failure(kUnexpectedResponseSentence);
}

}  // namespace tarnel
