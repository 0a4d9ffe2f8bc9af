#pragma once
// The items of a crew runtime's bounded command queue (256 places): the pilot's actions
// (try-sent, never waiting), links to add or drop, the seats the server lists for the
// members, and the order to stop.
#include <cstddef>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "base/queue.h"
#include "crew/manager/command_queue.h"
#include "crew/manager/crew_action.h"
#include "crew/rtc/peer_link.h"
#include "crew_core/authority/role.h"

namespace tarnel {

inline constexpr std::size_t kRuntimeQueueSize = 256;

struct AddLink {
  MemberId peer = 0;
  std::shared_ptr<LinkHandle> link;
  QueueReceiver<LinkEvent> events;
};

struct RemoveLink {
  MemberId peer = 0;
};

// The seat the server lists for each member: a member never claims a higher one.
struct ListedSeats {
  std::vector<std::pair<MemberId, crew::Role>> seats;
};

struct StopRuntime {};

using RuntimeCommand = std::variant<CrewAction, AddLink, RemoveLink, ListedSeats, StopRuntime>;
using RuntimeCommands = CommandSender<RuntimeCommand>;

}  // namespace tarnel
