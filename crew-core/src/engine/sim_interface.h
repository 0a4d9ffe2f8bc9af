#pragma once
// The engine's only way to the simulator. The application supplies the
// object through a factory; the engine calls it one operation at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crew_core/common/result.h"
#include "crew_core/engine/sim_error.h"
#include "crew_core/profile/profile.h"

namespace tarnel::crew {

class SimInterface {
 public:
  virtual ~SimInterface() = default;

  // Reads a variable in the given units.
  virtual Result<double, SimError> read(std::string_view name, std::string_view units) = 0;
  // Writes a variable or sends an event with a value.
  virtual Result<void, SimError> write(std::string_view name, std::string_view units,
                                       double value) = 0;
  // Runs simulator code.
  virtual Result<void, SimError> execute(std::string_view code) = 0;
  // Turns a knob by `count` clicks; direction +1 up, -1 down.
  virtual Result<void, SimError> send_clicks(const Step& step, std::int32_t direction,
                                             std::uint32_t count) = 0;
  // The variables the simulator offers; the engine does not call it.
  virtual std::vector<std::string> list() = 0;
  // True while this station does not hold the controls and its aircraft
  // follows the holder's.
  virtual void set_following(bool following) = 0;
  // A warning about the simulator for the crew view; the engine does not
  // call it.
  virtual std::optional<std::string> sim_warning() = 0;
};

// Makes the simulator object for a session's profile, or says why it cannot.
using SimFactory =
    std::function<Result<std::unique_ptr<SimInterface>, std::string>(const Profile& profile)>;

}  // namespace tarnel::crew
