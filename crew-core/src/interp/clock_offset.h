#pragma once
// The holder's clock as this station sees it. Sample times are the holder's
// milliseconds and frames run on this station's, two clocks started at
// different moments. Each arrival gives local time minus sample time, that
// is the offset plus the transit delay; the smallest value of recent arrivals
// is the offset with the least delay, which jitter cannot pull down.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tarnel::crew {

class ClockOffset {
 public:
  // Enough arrivals to span about two seconds of samples.
  static constexpr std::size_t kWindow = 40;

  void observe(std::uint64_t local_arrival, std::uint64_t remote_time);
  void reset() { window_.clear(); }
  // Local time minus holder time; none before the first arrival.
  std::optional<std::int64_t> offset() const;
  // The holder's time at local time `local_now`.
  std::optional<std::int64_t> to_remote(std::uint64_t local_now) const;

 private:
  std::deque<std::int64_t> window_;
};

}  // namespace tarnel::crew
