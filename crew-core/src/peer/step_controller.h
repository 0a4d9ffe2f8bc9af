#pragma once
// Bringing a knob to a value by clicking it up or down, for variables that
// can only be stepped. Used by followers toward the holder's value and by the
// holder toward a written target.
#include <cstdint>
#include <optional>
#include <variant>

namespace tarnel::crew {

struct Observed {
  double value = 0;
  std::uint64_t since = 0;
};

struct StepState {
  std::optional<double> target;  // the holder's own stepping target
  bool awaiting = false;         // clicks sent, response awaited
  double value_at_send = 0;
  double distance_at_send = 0;
  std::optional<Observed> observed;
  double last_distance = 0;
  std::int32_t last_direction = 0;  // -1, 0, +1, before inversion
  bool invert = false;              // inc and dec act the wrong way round
  std::uint8_t reversals = 0;       // saturating

  // Forgets a target and the progress toward it; the inversion learnt stays.
  void clear_progress();
  // Starts a new approach toward `t`.
  void restart(std::optional<double> t);
  // Records clicks just sent while the variable read `value`.
  void record_send(std::int32_t direction, double value, std::uint64_t now);
};

struct StepSettled {};
struct StepWait {};
struct StepGaveUp {};
struct StepClicks {
  std::int32_t direction = 0;  // +1 up, -1 down, already inverted when needed
  std::uint32_t count = 0;
};
using StepResult = std::variant<StepSettled, StepWait, StepClicks, StepGaveUp>;

// One decision for a knob at `value`, `distance` (target minus value) away.
StepResult step_controller(StepState& s, std::uint32_t max_per_frame, std::uint64_t now,
                           double click, double tol, double value, double distance);

}  // namespace tarnel::crew
