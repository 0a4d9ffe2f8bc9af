// The signalling loop of one open session: polls the signals addressed to this station and
// the session's view, applies the signals to the links, reconciles seats and the holder of
// the controls on the host, and ends the session when the server says it is over.
#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "base/runtime.h"
#include "crew/manager/crew_endpoints.h"
#include "crew/manager/crew_session_manager.h"
#include "crew/rtc/link_signalling.h"

namespace tarnel {
namespace {

constexpr std::chrono::seconds kPollAllOpen{5};
constexpr std::chrono::seconds kPollOtherwise{1};
constexpr const char* kNoLongerOpen = "The crew session is no longer open.";
constexpr const char* kHostEnded = "The host ended the crew session.";

// On the host: which of a poll's signals belong to an offer that the same member has
// already replaced or given up later in the same poll (by another offer or a "bye"): the
// offer itself and the candidates that follow it. A member whose link dropped offers again
// after every failed attempt; a host that could not poll meanwhile (its own link was down)
// finds them all at once. An answer to each would reach the member's newest link first
// with an answer to an older offer, which does not fit it, and that link could never open.
std::vector<bool> superseded_signals(const std::vector<CrewSignalIn>& signals) {
  std::vector<bool> superseded(signals.size(), false);
  std::set<MemberId> replaced_later;
  for (std::size_t i = signals.size(); i-- > 0;) {
    const CrewSignalIn& signal = signals[i];
    if (signal.kind == SignalKind::Offer || signal.kind == SignalKind::Candidate) {
      superseded[i] = replaced_later.contains(signal.from);
    }
    if (signal.kind == SignalKind::Offer || signal.kind == SignalKind::Bye) {
      replaced_later.insert(signal.from);
    }
  }
  return superseded;
}

}  // namespace

bool is_listed_member(const CrewSessionView& view, MemberId member) {
  if (member == view.me.peer_id) return false;
  return std::any_of(view.members.begin(), view.members.end(),
                     [member](const CrewMemberView& m) { return m.peer_id == member; });
}

boost::asio::awaitable<void> CrewSessionManager::session_loop(
    std::uint64_t serial, std::shared_ptr<std::atomic<bool>> stop_flag) {
  auto self = shared_from_this();
  auto api = config_.api;
  std::int64_t cursor = 0;
  for (;;) {
    // 1. Still this session?
    if (stop_flag->load()) co_return;
    std::string session_id;
    bool is_host = false;
    {
      std::lock_guard lock(slot_mutex_);
      if (!slot_ || slot_->serial != serial) co_return;
      session_id = slot_->session_view.id;
      is_host = slot_->own_seat == CrewSeat::Host;
    }

    // 2. Poll.
    auto call = [api, session_id, cursor] { return fetch_crew_signals(*api, session_id, cursor); };
    auto answer = co_await run_blocking(*config_.blocking, std::move(call));
    if (!answer.ok()) {
      if (answer.error().kind == RequestError::Kind::message && answer.error().status == 404) {
        // Left from a task of its own: leaving stops this loop.
        spawn(config_.executor, [self, serial]() -> boost::asio::awaitable<void> {
          co_await self->leave_session(std::string(kNoLongerOpen), false, serial);
        });
        co_return;
      }
    } else {
      // 4. The signals, one after the other. One of a kind this program does not know is
      // passed over; the cursor moves past it all the same, as past a replaced offer.
      std::vector<bool> superseded(answer->signals.size(), false);
      if (is_host) superseded = superseded_signals(answer->signals);
      for (std::size_t i = 0; i < answer->signals.size(); ++i) {
        CrewSignalIn& signal = answer->signals[i];
        cursor = std::max(cursor, signal.id);
        if (!signal.kind || superseded[i]) continue;
        // The host talks only to the members the server lists with this poll: a sender
        // that is not (or no longer) one of them gets no link, which would never open.
        if (is_host && *signal.kind != SignalKind::Bye &&
            !is_listed_member(answer->session, signal.from)) {
          continue;
        }
        if (*signal.kind == SignalKind::Bye) {
          co_await remove_link(signal.from, serial);
        } else {
          co_await apply_signal(serial, session_id, is_host, std::move(signal));
        }
      }
      CrewSessionView view = std::move(answer->session);
      // 5. Ended by the host.
      if (view.state == CrewSessionState::Ended) {
        spawn(config_.executor, [self, serial]() -> boost::asio::awaitable<void> {
          co_await self->leave_session(std::string(kHostEnded), false, serial);
        });
        co_return;
      }
      // 6. The new view.
      bool changed = false;
      RuntimeCommands commands;
      {
        std::lock_guard lock(slot_mutex_);
        if (!slot_ || slot_->serial != serial) co_return;
        changed = !(slot_->session_view == view);
        slot_->session_view = view;
        commands = slot_->commands;
      }
      // The host's engine holds each member to the seat the server lists for it.
      if (is_host && changed) {
        RuntimeCommand seats{ListedSeats{listed_seats(view)}};
        co_await commands.send(std::move(seats));
      }
      if (is_host) co_await drop_unlisted_links(serial, view);
      if (is_host) co_await reconcile(serial, view);
      if (changed) publish_status();
    }

    // 7. Wait: longer while every link is open.
    Clock::Duration interval = kPollOtherwise;
    {
      std::lock_guard lock(slot_mutex_);
      if (!slot_ || slot_->serial != serial) co_return;
      WatchReceiver<RuntimeStatus> rx = slot_->status_rx;
      const auto links = rx.get().links;
      const bool all_open =
          !links.empty() &&
          std::all_of(links.begin(), links.end(), [](const LinkStatus& l) { return l.open; });
      if (all_open) interval = kPollAllOpen;
    }
    co_await config_.clock->sleep_for(interval);
  }
}

boost::asio::awaitable<void> CrewSessionManager::apply_signal(std::uint64_t serial,
                                                              std::string session_id, bool is_host,
                                                              CrewSignalIn signal) {
  const SignalKind kind = *signal.kind;
  // An offer is read, as the WebRTC stack reads it, before anything is torn down: one that
  // is no offer this program could answer is dropped, and the member's working link stays.
  std::optional<rtc::SessionDescription> offer;
  if (kind == SignalKind::Offer) {
    auto read = [payload = std::move(signal.payload)] { return read_offer(payload); };
    offer = co_await run_blocking(*config_.blocking, std::move(read));
    if (!offer) co_return;
  }
  // A member that offers again starts over on a fresh link.
  if (is_host && kind == SignalKind::Offer) co_await remove_link(signal.from, serial);

  std::shared_ptr<PeerLink> link;
  {
    std::lock_guard lock(slot_mutex_);
    if (!slot_ || slot_->serial != serial) co_return;
    auto it = slot_->peer_links.find(signal.from);
    if (it != slot_->peer_links.end()) link = it->second;
  }
  if (!link) {
    // Only the host makes a link from a signal, and only from an offer.
    if (!is_host || kind != SignalKind::Offer) co_return;
    auto ice = co_await prepare_link(session_id);
    if (!ice.ok()) co_return;
    auto made = co_await create_peer_link(config_.executor, config_.clock,
                                          std::move(ice->ice_servers), false, config_.link_options);
    if (!std::holds_alternative<LinkSetup>(made)) co_return;
    link = std::get<LinkSetup>(made).link;
    if (co_await offer_link(std::move(std::get<LinkSetup>(made)), signal.from, serial)) co_return;
  }

  switch (kind) {
    case SignalKind::Offer:
      co_await answer_offer(link, std::move(*offer));
      break;
    case SignalKind::Answer: {
      auto answer = read_session_description(signal.payload);
      if (!answer) co_return;
      co_await accept_answer(link, std::move(*answer));
      break;
    }
    case SignalKind::Candidate: {
      auto candidate = read_candidate(signal.payload);
      if (!candidate) co_return;
      co_await add_remote_candidate(link, std::move(*candidate));
      break;
    }
    case SignalKind::Bye:
      break;
  }
}

boost::asio::awaitable<void> CrewSessionManager::remove_link(MemberId member,
                                                             std::uint64_t serial) {
  std::shared_ptr<PeerLink> link;
  RuntimeCommands commands;
  {
    std::lock_guard lock(slot_mutex_);
    if (!slot_ || slot_->serial != serial) co_return;
    auto it = slot_->peer_links.find(member);
    if (it == slot_->peer_links.end()) co_return;
    link = std::move(it->second);
    slot_->peer_links.erase(it);
    commands = slot_->commands;
  }
  link->close_link();
  RuntimeCommand remove{RemoveLink{member}};
  co_await commands.send(std::move(remove));
}

boost::asio::awaitable<void> CrewSessionManager::drop_unlisted_links(std::uint64_t serial,
                                                                     CrewSessionView view) {
  std::vector<MemberId> gone;
  {
    std::lock_guard lock(slot_mutex_);
    if (!slot_ || slot_->serial != serial) co_return;
    for (const auto& [member, link] : slot_->peer_links) {
      if (!is_listed_member(view, member)) gone.push_back(member);
    }
  }
  for (MemberId member : gone) co_await remove_link(member, serial);
}

boost::asio::awaitable<void> CrewSessionManager::reconcile(std::uint64_t serial,
                                                           CrewSessionView view) {
  RuntimeStatus engine;
  {
    std::lock_guard lock(slot_mutex_);
    if (!slot_ || slot_->serial != serial) co_return;
    WatchReceiver<RuntimeStatus> rx = slot_->status_rx;
    engine = rx.get();
  }
  auto api = config_.api;
  const std::string session_id = view.id;
  if (engine.authority != view.authority_peer) {
    const MemberId to = engine.authority;
    auto call = [api, session_id, to] { return send_transfer(*api, session_id, to); };
    co_await run_blocking(*config_.blocking, std::move(call));
  }
  for (const auto& [member, role] : engine.seats) {
    if (member == 0) continue;
    auto it =
        std::find_if(view.members.begin(), view.members.end(),
                     [member = member](const CrewMemberView& m) { return m.peer_id == member; });
    if (it == view.members.end()) continue;
    const auto seat = static_cast<CrewSeat>(role);
    if (it->seat == seat) continue;
    const MemberId who = member;
    auto call = [api, session_id, who, seat] { return send_seat(*api, session_id, who, seat); };
    co_await run_blocking(*config_.blocking, std::move(call));
  }
}

}  // namespace tarnel
