#pragma once
// Whether the aircraft stands at the planned departure airport.
#include <optional>
#include <string>

#include "base/json.h"
#include "sim/sim_status.h"

namespace tarnel {

struct DepartureCheck {
  bool connected = false;
  bool ok = false;
  std::optional<double> distance_nm;  // to 0.1 nm
  std::string message;

  json::Value to_json() const;
};

// `snapshot` is the hub's latest sample (none without a simulator).
DepartureCheck check_departure(const std::optional<SimSnapshot>& snapshot,
                               const std::string& dep_icao);

}  // namespace tarnel
