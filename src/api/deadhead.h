#pragma once
// A deadhead move: the pilot is relocated to another airport without flying.
#include <optional>
#include <string>
#include <string_view>

#include "api/aircraft_ref.h"
#include "base/json.h"

namespace tarnel {

// The request body, both codes already normalised (normalize_deadhead_code).
struct DeadheadRequest {
  std::string to_icao;
  std::optional<std::string> icao_type;  // none is sent as null

  // Both keys, always, in this order.
  json::Value to_json() const;
};

struct DeadheadResult {
  std::string location_icao;
  std::optional<AircraftRef> aircraft;

  // Strict; throws json::Error.
  static DeadheadResult from_json(const json::Value& v);
  // Both keys in this order; `aircraft` null when there is none.
  json::Value to_json() const;

  friend bool operator==(const DeadheadResult&, const DeadheadResult&) = default;
};

// Unicode white space removed from both ends, then Unicode upper case (full
// case mapping, the same in every locale: "lfpg" -> "LFPG", "ß" -> "SS").
// Bytes that are not UTF-8 become U+FFFD.
std::string normalize_deadhead_code(std::string_view text);

// The request for the pilot's two texts: an aircraft type that is absent, or
// empty once normalised, is none.
DeadheadRequest make_deadhead_request(std::string_view to_icao,
                                      const std::optional<std::string>& icao_type);

}  // namespace tarnel
