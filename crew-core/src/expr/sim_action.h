#pragma once
// How one value reaches the aircraft: through a value-to-command table, knob
// clicks, a simulator event or variable, or calculator code, after an
// optional transform.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "crew_core/common/result.h"
#include "crew_core/expr/expr_error.h"
#include "crew_core/profile/profile.h"

namespace tarnel::crew {

struct ExecuteAction {
  std::string code;
  friend bool operator==(const ExecuteAction&, const ExecuteAction&) = default;
};
struct StepToAction {
  double target = 0;
  friend bool operator==(const StepToAction&, const StepToAction&) = default;
};
struct NothingAction {
  friend bool operator==(const NothingAction&, const NothingAction&) = default;
};
struct WriteAction {
  std::string name;
  std::string units;
  double value = 0;
  friend bool operator==(const WriteAction&, const WriteAction&) = default;
};

using SimAction = std::variant<ExecuteAction, StepToAction, NothingAction, WriteAction>;

// Decides how to put value x into the simulator for `var`. Touches nothing.
Result<SimAction, ExprError> build_sim_write(const ProfileVar& var, double x);

// The code with every whole word `value` replaced by x's text.
std::string substitute_value(std::string_view code, double x);

// The text of x inside calculator code: "0" when not finite, a plain integer
// when whole and below 1e15 in magnitude, else four decimals with trailing
// zeros and point removed.
std::string value_text(double x);

struct MapKey {
  bool found = false;
  std::int64_t key = 0;
  friend bool operator==(const MapKey&, const MapKey&) = default;
};

// The key of `map` that x belongs to.
MapKey snap_to_map_key(const std::map<std::int64_t, std::string>& map, double x);

}  // namespace tarnel::crew
