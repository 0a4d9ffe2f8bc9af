#pragma once
// A real clock that runs `scale` times faster than wall time, from the moment it is made.
// Headless runs use it to fly a whole recorded flight in minutes: every loop that takes a
// Clock (sample pacing, report sender, token refresh, crew pings) keeps its own rules and
// simply sees time pass faster.
#include "base/clock.h"

namespace tarnel {

class ScaledClock final : public Clock {
 public:
  // scale > 0; 1 is real time.
  explicit ScaledClock(double scale);
  // As if it had been made at the real moment `started`: every clock made with the same
  // start and scale tells the same times, so a program started again carries on the
  // timeline of the one before it instead of going back to the present.
  ScaledClock(double scale, std::chrono::system_clock::time_point started);

  TimePoint now() const override;
  WallTimePoint wall_now() const override;
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override;

  double scale() const { return scale_; }

 private:
  double scale_;
  std::chrono::steady_clock::time_point origin_;
  std::chrono::system_clock::time_point wall_origin_;
};

}  // namespace tarnel
