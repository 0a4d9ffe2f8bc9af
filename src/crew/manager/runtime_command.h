#pragma once
// The items of a crew runtime's bounded command queue (256 places): the pilot's actions
// (try-sent, never waiting), links to add or drop, and the order to stop.
#include <cstddef>
#include <memory>
#include <variant>

#include "base/queue.h"
#include "crew/manager/command_queue.h"
#include "crew/manager/crew_action.h"
#include "crew/rtc/peer_link.h"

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

struct StopRuntime {};

using RuntimeCommand = std::variant<CrewAction, AddLink, RemoveLink, StopRuntime>;
using RuntimeCommands = CommandSender<RuntimeCommand>;

}  // namespace tarnel
