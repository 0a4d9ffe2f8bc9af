/*
 * Turns steady clock readings into seconds since one origin, which whichever of the two functions
 * is called first fixes for both.
 */
#include "sim/monotonic.h"

#include <chrono>

namespace tarnel {

std::chrono::steady_clock::time_point monotonic_origin() {
  static const auto origin = std::chrono::steady_clock::now();  // thread-safe one-time start
  return origin;
}

double monotonic_secs() {
  using clock = std::chrono::steady_clock;
  // The origin is fetched before the clock is read, so even the first call does not measure
  // backwards.
  const clock::time_point origin = monotonic_origin();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - origin);
  return elapsed.count() < 0 ? 0.0 : static_cast<double>(elapsed.count()) / 1e9;
}

}  // namespace tarnel
