#pragma once
// Forwards one link's events into a runtime's one inbox, tagged with the member and the
// link's generation, so that events of a replaced link are told from the current link's.
// Forwarding stops after Closed, or once the inbox is gone.
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>

#include "base/queue.h"
#include "crew/manager/crew_records.h"
#include "crew/rtc/peer_link.h"

namespace tarnel {

struct InboxEvent {
  MemberId peer = 0;
  std::uint64_t generation = 0;
  LinkEvent event;
};

void spawn_link_forwarder(const boost::asio::any_io_executor& executor, MemberId peer,
                          std::uint64_t generation, QueueReceiver<LinkEvent> events,
                          QueueSender<InboxEvent> inbox);

}  // namespace tarnel
