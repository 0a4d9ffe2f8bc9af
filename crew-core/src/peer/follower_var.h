#pragma once
// What a following station knows of one variable: the holder's latest value,
// how close the local simulator is to it, and what the local pilot changed.
#include <cstdint>
#include <deque>
#include <optional>

#include "crew_core/peer/step_controller.h"

namespace tarnel::crew {

struct OwnChange {
  double value = 0;
  std::uint64_t time = 0;
};

struct FollowerVar {
  std::optional<double> target;
  std::optional<std::uint64_t> recheck;
  StepState knob;
  std::optional<OwnChange> own_change;
  std::optional<std::uint64_t> last_write;
  std::optional<std::uint32_t> state_sequence;
  std::deque<std::uint64_t> burst_times;
  std::uint8_t tries = 0;  // saturating
  bool in_sync = false;
  bool desynced = false;
  bool unavailable = false;
  bool angle = false;  // compared on the circle; survives resets

  // Back to nothing known; the angle mark stays.
  void reset() {
    const bool keep_angle = angle;
    *this = FollowerVar{};
    angle = keep_angle;
  }
};

}  // namespace tarnel::crew
