#pragma once
// Moves a manual clock on while it lives, `speed` times as fast as real time (five by
// default): stations on that clock run as on a fast real one, and once the driver is gone the
// clock stands still until the test moves it. Real delays (the requests, the links) pass that
// many times as fast as well. The clock moves in steps after naps, so a driver held back by a
// busy machine slows the clock instead of catching up.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/clock_manual.h"

namespace tarnel::test {

class ClockDriver {
 public:
  explicit ClockDriver(std::shared_ptr<ManualClock> clock, int speed = 5)
      : thread_([this, clock, speed] {
          constexpr std::chrono::milliseconds kNap{2};
          while (!stop_) {
            clock->advance(kNap * speed);
            std::this_thread::sleep_for(kNap);
          }
        }) {}
  ~ClockDriver() {
    stop_ = true;
    thread_.join();
  }
  ClockDriver(const ClockDriver&) = delete;
  ClockDriver& operator=(const ClockDriver&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarnel::test
