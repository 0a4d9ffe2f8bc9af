#pragma once
// The crew runtime: the one task per crew session that drives this station's sync engine.
// Every 50 ms it runs the engine's frame and sends what it produces; every 2 s it pings
// each open link (a link silent for 5 s counts as lost) and measures the round trip from
// the pong. It feeds the engine the packets that arrive, relays state between the members
// on the host station (member 0), applies the pilot's crew actions, and reports its status
// at most every 250 ms, and only when it changed.
//
// A member station's runtime ends when its link to the host closes, with the error
// kLostHostText; every runtime ends on RuntimeStop or when its owner has gone. The last
// report has `ended` true.
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "crew/runtime/runtime_channels.h"
#include "crew_core/engine/sim_interface.h"
#include "crew_core/profile/profile.h"

namespace tarnel {

inline constexpr const char* kLostHostText = "Lost the connection to the host.";

struct RuntimeSetup {
  crew::MemberId me = 0;  // 0 on the host station
  crew::Role seat = crew::Role::Host;
  crew::Profile profile;
  crew::SimFactory sim_factory;
  // The seats the server lists for the members (used on the host).
  std::vector<std::pair<crew::MemberId, crew::Role>> listed_seats;
  std::unique_ptr<RuntimeChannels> channels;
};

// Makes the simulator object and the engine and starts the runtime on `executor`, timed by
// `clock`. Fails with the factory's or the engine's text, and starts nothing.
Result<void, std::string> start_crew_runtime(boost::asio::any_io_executor executor,
                                             std::shared_ptr<Clock> clock, RuntimeSetup setup);

}  // namespace tarnel
