#pragma once
// The simulator of a build without a cockpit-variable binding: it offers no
// variable at all. Sessions, seats and control passing still work; every
// variable the engine touches ends up listed as unavailable. Its warning says
// so, since a follower's engine, having been sent nothing, would otherwise
// report itself in sync.
#include "crew_core/engine/sim_interface.h"

namespace tarnel::crew {

inline constexpr const char* kNullSimWarning =
    "The cockpit is not shared on this system: seats and passing the controls work, but no "
    "switch, instrument or position follows the other stations.";

class NullSim final : public SimInterface {
 public:
  Result<double, SimError> read(std::string_view name, std::string_view units) override;
  Result<void, SimError> write(std::string_view name, std::string_view units,
                               double value) override;
  Result<void, SimError> execute(std::string_view code) override;
  Result<void, SimError> send_clicks(const Step& step, std::int32_t direction,
                                     std::uint32_t count) override;
  std::vector<std::string> list() override;
  void set_following(bool following) override;
  std::optional<std::string> sim_warning() override;
};

// The factory for NullSim: ignores the profile and never fails.
SimFactory make_null_sim();

}  // namespace tarnel::crew
