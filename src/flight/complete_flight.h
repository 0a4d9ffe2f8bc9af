#pragma once
// The flight report (PIREP): the body of the completion request, kept in the
// active flight while it is being filed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "tracker/flight_vocabulary.h"

namespace tarnel {

struct CompleteFlight {
  std::string out_at;
  std::string off_at;
  std::string on_at;
  std::string in_at;
  std::int64_t fuel_out_kg = 0;
  std::int64_t fuel_off_kg = 0;
  std::int64_t fuel_on_kg = 0;
  std::int64_t fuel_in_kg = 0;
  std::optional<std::int64_t> zfw_kg;
  std::optional<std::int64_t> tow_kg;
  std::optional<std::int64_t> ldw_kg;
  std::int64_t distance_nm = 0;
  std::optional<std::int64_t> cruise_level;
  std::string actual_arr_icao;
  std::optional<std::string> dep_gate;
  std::optional<std::string> arr_gate;
  std::optional<std::string> dep_runway;
  std::optional<std::string> arr_runway;
  std::int64_t landing_rate_fpm = 0;
  double landing_g = 0;
  std::optional<double> touchdown_pitch;
  std::optional<std::int64_t> touchdown_dist_ft;
  std::optional<std::string> delay_code;
  std::optional<std::string> notes;
  std::vector<FlightEvent> events;

  // Present fields only, in the record's order; a float that is not finite is null.
  json::Value to_json() const;
  // Strict; an object or an array of the 25 values. A null landingG (written
  // from a value that was not finite) reads as NaN. Throws json::Error.
  static CompleteFlight from_json(const json::Value& value);

  bool operator==(const CompleteFlight&) const = default;
};

std::string write_complete_flight(const CompleteFlight& flight);

}  // namespace tarnel
