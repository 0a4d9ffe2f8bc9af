/*
 * Builds the body of a deadhead request from the pilot's two texts and reads the server's result.
 * Both texts go through the same normalisation before they are stored.
 */
#include "api/deadhead.h"

#include "api/unicode_text.h"
#include "base/json_reader.h"
#include "base/json_writer.h"

namespace tarnel {

json::Value DeadheadRequest::to_json() const {
  return json::ObjectWriter().add("toIcao", to_icao).add("icaoType", icao_type).take();
}

DeadheadResult DeadheadResult::from_json(const json::Value& v) {
  json::ObjectReader r(v, "DeadheadResult");
  DeadheadResult d;
  d.location_icao = r.required<std::string>("locationIcao");
  d.aircraft = r.optional<AircraftRef>("aircraft");
  return d;
}

json::Value DeadheadResult::to_json() const {
  return json::ObjectWriter().add("locationIcao", location_icao).add("aircraft", aircraft).take();
}

std::string normalize_deadhead_code(std::string_view text) {
  return trim_and_upper_case(text);
}

DeadheadRequest make_deadhead_request(std::string_view to_icao,
                                      const std::optional<std::string>& icao_type) {
  DeadheadRequest request;
  request.to_icao = normalize_deadhead_code(to_icao);
  if (icao_type) {
    std::string type = normalize_deadhead_code(*icao_type);
    // Tested after trimming, so " a320 " is sent as "A320" while a text of blanks leaves icao_type
    // unset and is sent as null.
    if (!type.empty()) request.icao_type = std::move(type);
  }
  return request;
}

}  // namespace tarnel
