#pragma once
// One position report: made from a simulator sample, queued in the outbox and
// sent in report batches.
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/sim_state.h"
#include "tracker/flight_vocabulary.h"

namespace tarnel {

struct Position {
  std::string at;
  double lat = 0;
  double lon = 0;
  std::int64_t altitude_ft = 0;
  std::int64_t agl = 0;
  std::int64_t heading_deg = 0;
  std::int64_t ground_speed_kt = 0;
  std::int64_t ias_kt = 0;
  std::int64_t vertical_fpm = 0;
  std::int64_t fuel_kg = 0;
  Phase phase = Phase::Preflight;

  bool operator==(const Position&) const = default;
};

Position make_position(const SimState& sample, Phase phase);
// Compact JSON, keys in the record's order.
std::string write_position(const Position& position);
// An object of all eleven keys (others ignored) or an array of the eleven
// values; throws json::Error.
Position read_position(std::string_view text);

// Rounded half away from zero, then brought into 0..359.
std::int64_t heading_0_359(double heading);

}  // namespace tarnel
