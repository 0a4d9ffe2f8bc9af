/*
 * Answers every read, write, code run and knob turn with an Unavailable error, on which the engine
 * stops using the variable instead of retrying. The object holds no state, so calls may come in
 * any order.
 */
#include "crew_core/engine/null_sim.h"

namespace tarnel::crew {

// The name is copied into the error, which may outlive the caller's view.
Result<double, SimError> NullSim::read(std::string_view name, std::string_view /*units*/) {
  return fail(SimError::unavailable(std::string(name)));
}

Result<void, SimError> NullSim::write(std::string_view name, std::string_view /*units*/,
                                      double /*value*/) {
  return fail(SimError::unavailable(std::string(name)));
}

Result<void, SimError> NullSim::execute(std::string_view code) {
  return fail(SimError::unavailable(std::string(code)));
}

Result<void, SimError> NullSim::send_clicks(const Step& step, std::int32_t /*direction*/,
                                            std::uint32_t /*count*/) {
  // A Step is no single name, so its `inc` text stands for it in the error.
  return fail(SimError::unavailable(step.inc));
}

std::vector<std::string> NullSim::list() {
  return {};
}

void NullSim::set_following(bool /*following*/) {}

std::optional<std::string> NullSim::sim_warning() {
  return std::string(kNullSimWarning);
}

SimFactory make_null_sim() {
  // Each call makes a separate object, owned by the caller.
  return [](const Profile&) -> Result<std::unique_ptr<SimInterface>, std::string> {
    return std::unique_ptr<SimInterface>(std::make_unique<NullSim>());
  };
}

}  // namespace tarnel::crew
