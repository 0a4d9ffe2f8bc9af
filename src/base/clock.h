#pragma once
// The injectable clock. Every timer-driven loop takes a Clock (usually
// std::shared_ptr<Clock>) instead of reading std::chrono clocks or making Asio timers, so
// tests drive time with ManualClock (base/clock_manual.h) and never sleep for real.
//
//   boost::asio::awaitable<void> ticker(std::shared_ptr<tarnel::Clock> clock) {
//     auto next = clock->now();
//     for (;;) {
//       next += std::chrono::seconds(1);
//       co_await clock->sleep_until(next);
//       tick(clock->wall_now());
//     }
//   }
//
// Sleeps can be raced in select(); a sleep that loses ends its branch quietly.
#include <boost/asio/awaitable.hpp>
#include <chrono>

namespace tarnel {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time, for deadlines and intervals. Thread-safe.
  virtual TimePoint now() const = 0;
  // Calendar time (UTC), for timestamps shown or sent. May jump. Thread-safe.
  virtual WallTimePoint wall_now() const = 0;

  // Completes once now() >= deadline (at once, after a yield, if it already passed). The
  // clock must outlive the sleep.
  virtual boost::asio::awaitable<void> sleep_until(TimePoint deadline) = 0;
  boost::asio::awaitable<void> sleep_for(Duration duration);
};

// Real time: std::chrono::steady_clock, std::chrono::system_clock and Asio timers on the
// sleeping task's executor.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  WallTimePoint wall_now() const override;
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override;
};

}  // namespace tarnel
