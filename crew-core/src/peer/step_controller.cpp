/*
 * Decides, one call at a time, whether a click-only knob should be clicked, waited on, called
 * settled or given up. After sending the returned clicks the caller must call record_send, which
 * arms a wait until the value stands still. The outcome of that batch then tells whether `invert`
 * has to flip, while `reversals` limits how often the approach may fail or change side.
 */
#include "crew_core/peer/step_controller.h"

#include <algorithm>
#include <cmath>

#include "crew_core/common/saturate.h"

namespace tarnel::crew {

namespace {
constexpr std::uint8_t kMaxReversals = 4;
constexpr std::uint64_t kStillAfterNoMoveMs = 500;
constexpr std::uint64_t kStillAfterMoveMs = 150;
constexpr double kEpsilon = 1e-9;

void add_reversal(StepState& s) {
  if (s.reversals < 255) ++s.reversals;
}
}  // namespace

void StepState::clear_progress() {
  target.reset();
  awaiting = false;
  observed.reset();
  last_distance = 0;
  last_direction = 0;
  reversals = 0;
}

void StepState::restart(std::optional<double> t) {
  target = t;
  reversals = 0;
  last_direction = 0;
}

void StepState::record_send(std::int32_t direction, double value, std::uint64_t now) {
  awaiting = true;
  value_at_send = value;
  // last_distance was stored by the step_controller call that returned these clicks, so
  // record_send has to follow that call.
  distance_at_send = last_distance;
  observed = Observed{value, now};
  last_direction = invert ? -direction : direction;
}

StepResult step_controller(StepState& s, std::uint32_t max_per_frame, std::uint64_t now,
                           double click, double tol, double v, double distance) {
  const double unit = click > 0 ? click : 1.0;
  if (s.awaiting) {
    const double ref = s.observed ? s.observed->value : s.value_at_send;
    if (v != ref) {
      s.observed = Observed{v, now};
      return StepWait{};
    }
    const std::uint64_t required = v == s.value_at_send ? kStillAfterNoMoveMs : kStillAfterMoveMs;
    if (!s.observed || now < s.observed->since || now - s.observed->since < required) {
      return StepWait{};
    }
    s.awaiting = false;
    s.observed.reset();
    const bool moved_away = std::fabs(distance) > std::fabs(s.distance_at_send) + kEpsilon;
    const bool same_sign = (distance > 0) == (s.distance_at_send > 0);
    // Passing the target, say from distance 1 to -3, is no failure although it ends farther away.
    // An unchanged value is a failure even if the target itself came closer.
    const bool failed = (moved_away && (v == s.value_at_send || same_sign)) ||
                        (!moved_away && v == s.value_at_send);
    if (failed) {
      add_reversal(s);
      if (s.reversals > kMaxReversals) return StepGaveUp{};
      s.invert = !s.invert;
    }
  }
  const double band = std::max(tol, 0.5 * unit);
  if (std::fabs(distance) <= band) {
    s.reversals = 0;
    s.last_direction = 0;
    return StepSettled{};
  }
  const std::int32_t direction = distance > 0 ? 1 : -1;
  if (s.last_direction != 0 && s.last_direction != direction) {
    add_reversal(s);
    if (s.reversals > kMaxReversals) return StepGaveUp{};
  }
  s.last_distance = distance;
  // The epsilon keeps 0.3 / 0.1, which is just under 3 in doubles, at three clicks.
  std::uint32_t count =
      saturate_cast<std::uint32_t>(std::floor(std::fabs(distance) / unit + kEpsilon));
  // At 0.6 of a click the floor is 0, yet the distance may be outside the band; one click then
  // leaves 0.4.
  if (count == 0) {
    count = 1;
  } else {
    count = std::min(count, std::max<std::uint32_t>(max_per_frame, 1));
  }
  return StepClicks{s.invert ? -direction : direction, count};
}

}  // namespace tarnel::crew
