/*
 * Runs one coroutine per runtime that owns the link table outright, so the table needs no lock. A
 * turn waits for a command, an event forwarded from a link or the refresh timeout, applies it,
 * then pings the open links if due and publishes the link list if it changed. Forwarders reach the
 * table only through the inbox, and the generation in an event ties it to one table entry.
 */
#include "crew/manager/link_table_runtime.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>

#include "base/runtime.h"
#include "base/select.h"
#include "crew/manager/runtime_inbox.h"
#include "crew/rtc/link_frame.h"

namespace tarnel {
namespace {

// How often link kinds are read again: the link's probe changes them without an event.
constexpr std::chrono::milliseconds kKindRefresh{500};
// Every open link is pinged this often: a link that hears nothing for 5 s counts as lost.
constexpr std::chrono::seconds kPingInterval{2};

struct Entry {
  std::shared_ptr<LinkHandle> link;
  std::uint64_t generation = 0;
  bool open = false;
  std::optional<std::uint32_t> rtt_ms;
};

std::uint64_t ms_since(Clock::TimePoint start, Clock::TimePoint now) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

boost::asio::awaitable<void> run_link_table(boost::asio::any_io_executor executor,
                                            std::shared_ptr<Clock> clock,
                                            std::shared_ptr<RuntimeStart> start) {
  std::map<MemberId, Entry> table;
  std::uint64_t generations = 0;
  auto [inbox_tx, inbox_rx] = make_queue<InboxEvent>();
  RuntimeStatus status = start->status.get();
  const Clock::TimePoint started = clock->now();
  Clock::TimePoint next_ping = started + kPingInterval;

  // Sends only when the list differs from the last one sent; the map's order by peer keeps equal
  // tables comparing equal.
  auto publish = [&] {
    std::vector<LinkStatus> links;
    for (const auto& [peer, entry] : table) {
      links.push_back({peer, entry.link->link_kind(), entry.rtt_ms, entry.open});
    }
    if (links == status.links) return;
    status.links = std::move(links);
    start->status.send(status);
  };

  for (;;) {
    auto got = co_await select(start->commands.receive(), inbox_rx.receive(),
                               clock->sleep_for(kKindRefresh));
    if (got.index() == 0) {
      auto& command = std::get<0>(got);
      if (!command || std::holds_alternative<StopRuntime>(*command)) break;
      // Commands of other kinds match neither branch and are dropped, ListedSeats included.
      if (auto* add = std::get_if<AddLink>(&*command)) {
        auto old = table.find(add->peer);
        if (old != table.end()) old->second.link->close_link();
        const std::uint64_t generation = ++generations;
        table[add->peer] = Entry{add->link, generation, false};
        spawn_link_forwarder(executor, add->peer, generation, std::move(add->events), inbox_tx);
      } else if (auto* remove = std::get_if<RemoveLink>(&*command)) {
        auto it = table.find(remove->peer);
        // The entry may be gone already, erased by the link's own Closed event.
        if (it != table.end()) {
          it->second.link->close_link();
          table.erase(it);
        }
      }
    } else if (got.index() == 1) {
      auto& item = std::get<1>(got);
      if (!item) continue;
      auto it = table.find(item->peer);
      // If peer 7's link of generation 1 is replaced by generation 2, a late Closed from the first
      // would otherwise erase the second.
      if (it == table.end() || it->second.generation != item->generation) continue;
      if (item->event.kind == LinkEvent::Kind::Open) it->second.open = true;
      if (item->event.kind == LinkEvent::Kind::Closed) table.erase(it);
      if (item->event.kind == LinkEvent::Kind::Data) {
        auto frame = parse_link_frame(item->event.bytes);
        if (frame && frame->tag == LinkFrameTag::Ping) {
          it->second.link->link_send(kReliableSlot, frame_pong(frame->value));
        } else if (frame && frame->tag == LinkFrameTag::Pong) {
          const std::uint64_t now_ms = ms_since(started, clock->now());
          // A pong echoes our own ping time: sent at 2000, back at 2035, gives 35 ms. A value
          // ahead of now would wrap in the unsigned subtraction, so it is ignored.
          if (frame->value <= now_ms) {
            it->second.rtt_ms = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(now_ms - frame->value, std::numeric_limits<std::uint32_t>::max()));
          }
        }
      }
    }
    if (clock->now() >= next_ping) {
      // Counted from now, not from the missed due time, so a late turn does not cause a burst of
      // pings.
      next_ping = clock->now() + kPingInterval;
      const auto ping = frame_ping(ms_since(started, clock->now()));
      for (auto& [peer, entry] : table) {
        if (entry.open) entry.link->link_send(kReliableSlot, ping);
      }
    }
    publish();
  }
  for (auto& [peer, entry] : table) entry.link->close_link();
  table.clear();
  // The last status lists no links but keeps the engine, authority and seats the runtime started
  // with.
  status.links.clear();
  status.ended = true;
  start->status.send(status);
}

}  // namespace

RuntimeLauncher link_table_runtime(boost::asio::any_io_executor executor,
                                   std::shared_ptr<Clock> clock) {
  return [executor, clock](RuntimeStart start) {
    // The coroutine holds this pointer too, so the start outlives the launcher's call.
    auto owned = std::make_shared<RuntimeStart>(std::move(start));
    spawn(executor, run_link_table(executor, clock, owned));
  };
}

}  // namespace tarnel
