#pragma once
// A clock for tests: time stands still until advance() moves it.
//
//   auto clock = std::make_shared<tarnel::ManualClock>();
//   boost::asio::io_context io;               // single-threaded: fully deterministic
//   co_spawn(io, loop_under_test(clock), ...);
//   auto settle = [&] { io.restart(); io.poll(); };
//   settle();                                 // let the loop reach its first sleep
//   clock->advance(std::chrono::seconds(15), settle);
//
// advance(d) moves time deadline by deadline: at each step now() equals the deadline being
// reached, every sleeper due at that step is woken (in deadline order, then in the order
// they went to sleep), and `settle` runs before time moves on, so woken tasks can run and
// sleep again within the same advance. A loop that sleeps 15 s then advances by 60 s runs
// four times, each time seeing the right now().
//
// With a multi-threaded Runtime, use wait_for_sleepers(n) before advancing, to be sure the
// task under test has gone to sleep (a real-time wait used only to synchronise).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"

namespace tarnel {

namespace detail {
class WaitNode;
}

class ManualClock final : public Clock {
 public:
  // now() starts at an arbitrary fixed point well after the steady epoch; wall_now() starts
  // at `wall_start` (default 2026-01-01T00:00:00Z) and moves with now().
  explicit ManualClock(WallTimePoint wall_start = default_wall_start());
  ~ManualClock() override;

  TimePoint now() const override;
  WallTimePoint wall_now() const override;
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override;

  // Moves time forward (see above). Throws std::invalid_argument for a negative duration.
  // Call from one thread at a time, not from a task that sleeps on this clock.
  void advance(Duration duration, const std::function<void()>& settle = {});

  // Sleepers waiting now (cancelled ones do not count).
  std::size_t sleeper_count() const;
  // The earliest deadline among them.
  std::optional<TimePoint> next_deadline() const;
  // Every one of their deadlines, earliest first.
  std::vector<TimePoint> deadlines() const;
  // Blocks the calling thread until at least `count` sleepers wait; false after `timeout`.
  bool wait_for_sleepers(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  static WallTimePoint default_wall_start();

 private:
  void purge_locked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable slept_;
  TimePoint start_;
  WallTimePoint wall_start_;
  TimePoint now_;
  mutable std::multimap<TimePoint, std::shared_ptr<detail::WaitNode>> sleepers_;
};

}  // namespace tarnel
