/*
 * Keeps the latest local-minus-holder differences and scans them for the minimum on every query.
 */
#include "crew_core/interp/clock_offset.h"

#include <algorithm>

namespace tarnel::crew {

void ClockOffset::observe(std::uint64_t local_arrival, std::uint64_t remote_time) {
  // Both clocks count milliseconds of a session; their difference fits.
  window_.push_back(static_cast<std::int64_t>(local_arrival - remote_time));
  while (window_.size() > kWindow) window_.pop_front();
}

std::optional<std::int64_t> ClockOffset::offset() const {
  if (window_.empty()) return std::nullopt;
  return *std::min_element(window_.begin(), window_.end());
}

std::optional<std::int64_t> ClockOffset::to_remote(std::uint64_t local_now) const {
  const auto o = offset();
  if (!o) return std::nullopt;
  // With differences 120, 105 and 130 the offset is 105, so local time 1000 is holder time 895.
  return static_cast<std::int64_t>(local_now) - *o;
}

}  // namespace tarnel::crew
