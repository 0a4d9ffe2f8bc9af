#pragma once
// One aircraft of the airline, as the server describes it everywhere: in the
// fleet list, in a bid, in a deadhead answer and in a flight's fixed data.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace tarnel {

struct AircraftRef {
  std::int64_t id = 0;
  std::string registration;
  std::string icao_type;
  std::string subfleet;
  std::optional<std::string> location_icao;
  std::optional<std::string> selcal;

  // Strict: the four required keys must be there with their JSON type; the
  // two optional ones may be missing or null; other keys are skipped.
  // Throws json::Error.
  static AircraftRef from_json(const json::Value& v);
  // All six keys in this order, null for an absent value.
  json::Value to_json() const;

  friend bool operator==(const AircraftRef&, const AircraftRef&) = default;
};

}  // namespace tarnel
