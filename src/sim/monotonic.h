#pragma once
// Seconds on the monotonic clock since its first use in this process. All
// readings share that origin, so sample times are comparable within one run
// (and only within one run).
namespace tarnel {

double monotonic_secs();

}  // namespace tarnel
