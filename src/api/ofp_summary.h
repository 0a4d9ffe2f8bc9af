#pragma once
// The summary of the pilot's latest SimBrief flight plan, as the airline
// server sends it and the front end receives it.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace tarnel {

struct OfpSummary {
  std::string id;  // text, not a number
  std::string callsign;
  std::string flight_number;
  std::string dep_icao;
  std::string arr_icao;
  std::optional<std::string> alt_icao;
  std::string aircraft_icao;
  std::optional<std::string> registration;
  std::string route;  // required here, unlike a bid's
  std::int64_t cruise_level = 0;
  std::int64_t block_fuel_kg = 0;
  std::int64_t trip_fuel_kg = 0;
  std::int64_t taxi_fuel_kg = 0;  // 0 when missing; null is refused
  std::int64_t zfw_kg = 0;
  std::int64_t tow_kg = 0;
  std::int64_t pax_count = 0;
  std::int64_t cargo_kg = 0;
  std::string sched_out;  // the server's texts, unchanged
  std::string sched_in;
  std::string generated_at;

  // Strict; throws json::Error.
  static OfpSummary from_json(const json::Value& v);
  // All twenty keys in this order, null for an absent value.
  json::Value to_json() const;

  friend bool operator==(const OfpSummary&, const OfpSummary&) = default;
};

}  // namespace tarnel
