#pragma once
// Forwards one link's events into a crew runtime's one inbox, tagged with the member and
// the link's generation, so that the events of a replaced link are told from the current
// link's. Forwarding stops after Closed, when the link's queue ends, or once the inbox is
// gone.
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>

#include "base/queue.h"
#include "crew/rtc/peer_link.h"
#include "crew_core/authority/role.h"

namespace tarnel {

struct InboxEvent {
  crew::MemberId peer = 0;
  std::uint64_t generation = 0;
  LinkEvent event;
};

void spawn_runtime_inbox(const boost::asio::any_io_executor& executor, crew::MemberId peer,
                         std::uint64_t generation, QueueReceiver<LinkEvent> events,
                         QueueSender<InboxEvent> inbox);

}  // namespace tarnel
