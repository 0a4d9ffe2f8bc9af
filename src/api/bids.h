#pragma once
// One of the pilot's bids: a scheduled flight booked on the airline server.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/aircraft_ref.h"
#include "base/json.h"

namespace tarnel {

struct BidItem {
  std::int64_t bid_id = 0;
  std::int64_t flight_id = 0;
  std::string flight_number;
  std::string callsign;
  std::string dep_icao;
  std::string arr_icao;
  std::optional<std::string> alt_icao;
  std::optional<std::string> std_utc;  // the server's text, unchanged
  std::int64_t block_minutes = 0;
  std::optional<std::string> route;
  std::optional<std::int64_t> level;  // in the server's unit
  std::optional<AircraftRef> aircraft;
  std::vector<std::string> eligible_types;  // required; may be empty

  // Strict; throws json::Error.
  static BidItem from_json(const json::Value& v);
  // All thirteen keys in this order, null for an absent value.
  json::Value to_json() const;

  friend bool operator==(const BidItem&, const BidItem&) = default;
};

}  // namespace tarnel
