/*
 * Starts one coroutine per link that drains its event queue into the shared inbox until the queue
 * ends, Closed passes or the inbox refuses.
 */
#include "crew/manager/runtime_inbox.h"

#include <memory>

#include "base/runtime.h"

namespace tarnel {

void spawn_link_forwarder(const boost::asio::any_io_executor& executor, MemberId peer,
                          std::uint64_t generation, QueueReceiver<LinkEvent> events,
                          QueueSender<InboxEvent> inbox) {
  auto rx = std::make_shared<QueueReceiver<LinkEvent>>(std::move(events));
  spawn(executor, [rx, inbox, peer, generation]() -> boost::asio::awaitable<void> {
    while (auto event = co_await rx->receive()) {
      // Read before the event is moved into the inbox.
      const bool closed = event->kind == LinkEvent::Kind::Closed;
      if (!inbox.send(InboxEvent{peer, generation, std::move(*event)})) co_return;
      if (closed) co_return;
    }
  });
}

}  // namespace tarnel
