/*
 * Runs one forwarding task per link, which moves that link's events, tagged with peer and
 * generation, into the runtime's shared inbox.
 */
#include "crew/runtime/runtime_inbox.h"

#include "base/runtime.h"

namespace tarnel {
namespace {

boost::asio::awaitable<void> forward(crew::MemberId peer, std::uint64_t generation,
                                     QueueReceiver<LinkEvent> events,
                                     QueueSender<RuntimeInboxItem> inbox) {
  while (auto event = co_await events.receive()) {
    // Read before the event is moved into the item below.
    const bool closed = event->kind == LinkEvent::Kind::Closed;
    InboxEvent item{peer, generation, std::move(*event)};
    // The send comes first in the condition, so Closed itself still reaches the inbox before
    // forwarding stops.
    if (!inbox.send(RuntimeInboxItem(std::move(item))) || closed) co_return;
  }
}

}  // namespace

void spawn_runtime_inbox(const boost::asio::any_io_executor& executor, crew::MemberId peer,
                         std::uint64_t generation, QueueReceiver<LinkEvent> events,
                         QueueSender<RuntimeInboxItem> inbox) {
  tarnel::spawn(executor, forward(peer, generation, std::move(events), std::move(inbox)));
}

}  // namespace tarnel
