#include "sim/monotonic.h"

#include <chrono>

namespace tarnel {

double monotonic_secs() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point origin = clock::now();  // thread-safe one-time start
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - origin);
  return elapsed.count() < 0 ? 0.0 : static_cast<double>(elapsed.count()) / 1e9;
}

}  // namespace tarnel
