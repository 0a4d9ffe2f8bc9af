#pragma once
// What starting a crew runtime hands it: the station, the profile, the simulator object,
// the receiving end of the command queue and the sending end of the status channel, which
// already holds the first status. The runtime ends after Stop, or once every command sender
// is gone, with a last status whose `ended` is true.
#include <functional>
#include <memory>

#include "base/watch.h"
#include "crew/manager/crew_status.h"
#include "crew/manager/runtime_command.h"
#include "crew_core/engine/sim_interface.h"

namespace tarnel {

struct RuntimeStart {
  MemberId me = 0;
  CrewSeat seat = CrewSeat::Host;
  crew::Profile profile;
  std::unique_ptr<crew::SimInterface> sim;
  CommandReceiver<RuntimeCommand> commands;
  WatchSender<RuntimeStatus> status;
};

using RuntimeLauncher = std::function<void(RuntimeStart start)>;

}  // namespace tarnel
