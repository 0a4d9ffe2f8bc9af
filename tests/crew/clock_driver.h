#pragma once
// Moves a manual clock on, five times as fast as real time, while it lives: stations on that
// clock run as on a fast real one, and once the driver is gone the clock stands still until
// the test moves it. Real delays (the requests, the links) pass five times as fast as well.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/clock_manual.h"

namespace tarnel::test {

class ClockDriver {
 public:
  explicit ClockDriver(std::shared_ptr<ManualClock> clock)
      : thread_([this, clock] {
          while (!stop_) {
            clock->advance(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
