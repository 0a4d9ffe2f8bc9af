#pragma once
// A crew runtime's one inbox: its clock ticks, its owner's orders and its links' events,
// in the order they came. One queue read by one loop: nothing is taken and then lost to a
// race between several waits.
//
// The link forwarder tags each event with the member and the link's generation, so that the
// events of a replaced link are told from the current link's. Forwarding stops after
// Closed, when the link's queue ends, or once the inbox is gone.
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <variant>

#include "base/queue.h"
#include "crew/rtc/peer_link.h"
#include "crew/runtime/runtime_order.h"
#include "crew_core/authority/role.h"

namespace tarnel {

struct InboxEvent {
  crew::MemberId peer = 0;
  std::uint64_t generation = 0;
  LinkEvent event;
};

struct RuntimeTick {
  enum class Kind { Frame, Ping };
  Kind kind = Kind::Frame;
};

using RuntimeInboxItem = std::variant<RuntimeTick, RuntimeOrder, InboxEvent>;

void spawn_runtime_inbox(const boost::asio::any_io_executor& executor, crew::MemberId peer,
                         std::uint64_t generation, QueueReceiver<LinkEvent> events,
                         QueueSender<RuntimeInboxItem> inbox);

}  // namespace tarnel
