#pragma once
// What starting a crew runtime hands it: the station, the profile, the simulator factory,
// the seats the server lists, the receiving end of the command queue and the sending end of
// the status channel, which already holds the first status. The runtime ends after Stop, or
// once every command sender is gone, with a last status whose `ended` is true.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/watch.h"
#include "crew/manager/crew_status.h"
#include "crew/manager/runtime_command.h"
#include "crew_core/engine/sim_interface.h"

namespace tarnel {

struct RuntimeStart {
  MemberId me = 0;  // 0 on the host station
  CrewSeat seat = CrewSeat::Host;
  crew::Profile profile;
  crew::SimFactory sim_factory;
  std::vector<std::pair<MemberId, crew::Role>> listed_seats;
  CommandReceiver<RuntimeCommand> commands;
  WatchSender<RuntimeStatus> status;
};

// Starts the runtime; fails with the simulator factory's or the engine's text and starts
// nothing.
using RuntimeLauncher = std::function<Result<void, std::string>(RuntimeStart start)>;

}  // namespace tarnel
