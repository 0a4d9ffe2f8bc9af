#pragma once
// Seconds on the monotonic clock since its first use in this process. All
// readings share that origin, so sample times are comparable within one run
// (and only within one run).
#include <chrono>

namespace tarnel {

double monotonic_secs();
// The start instant of monotonic_secs (set on first use of either).
std::chrono::steady_clock::time_point monotonic_origin();

}  // namespace tarnel
