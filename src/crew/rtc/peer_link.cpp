/*
 * Builds and runs one peer-to-peer link over a WebRTC connection with two data channels.
 * create_peer_link makes the connection and, on the offering side, the channels and the offer; on
 * the answering side channels arrive later through the observer, and both ways meet in
 * attach_channel, which starts a reader and a writer task per channel. Stack callbacks, these
 * tasks and the link object meet in LinkShared, whose atomics and mutexes let them run on
 * different threads. Outgoing bytes pass from link_send through a slot's queue to its writer;
 * incoming messages and state changes leave through the event queue. Two further tasks watch for a
 * missed opening deadline and for the route in use.
 */
#include "crew/rtc/peer_link.h"

#include <chrono>
#include <utility>

#include "base/runtime.h"
#include "crew/rtc/channel_writer.h"
#include "crew/rtc/link_signalling.h"

namespace tarnel {

std::string_view link_kind_text(LinkKind kind) {
  switch (kind) {
    case LinkKind::Unknown:
      return "unknown";
    case LinkKind::Direct:
      return "direct";
    case LinkKind::Relayed:
      return "relayed";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

// --- ChannelSlot -------------------------------------------------------------------------

bool ChannelSlot::try_set(QueueSender<ByteBuffer> tx) {
  // Test and store happen under one lock, so of two channels racing for a slot exactly one gets
  // it.
  std::lock_guard lock(mutex_);
  if (tx_) return false;
  tx_.emplace(std::move(tx));
  return true;
}

bool ChannelSlot::send(ByteBuffer buffer) {
  std::lock_guard lock(mutex_);
  return tx_ && tx_->send(std::move(buffer));
}

bool ChannelSlot::is_set() {
  std::lock_guard lock(mutex_);
  return tx_.has_value();
}

// --- shared machinery --------------------------------------------------------------------

void mark_link_closed(LinkShared& shared) {
  // The exchange lets just the first caller through. Readers, connection state reports and
  // close_link may all get here for the same ending, on different threads.
  if (shared.is_closed.exchange(true)) return;
  shared.events.send(LinkEvent{LinkEvent::Kind::Closed, {}, 0});
}

// The flag flips and the held texts are sent under the mutex that on_ice_candidate also takes. A
// candidate arriving meanwhile waits and lands behind the held ones, so none is stranded or
// overtakes. A second call finds the list empty and sends nothing.
void release_local_candidates(LinkShared& shared) {
  std::lock_guard lock(shared.local_candidates_mutex);
  shared.may_send_candidates.store(true);
  std::vector<std::string> held;
  held.swap(shared.held_local_candidates);
  for (auto& text : held) shared.signals.send(LinkSignal{SignalKind::Candidate, std::move(text)});
}

void on_ice_candidate(LinkShared& shared, const rtc::IceCandidate& candidate) {
  std::string text = write_local_candidate(candidate);
  std::lock_guard lock(shared.local_candidates_mutex);
  if (shared.may_send_candidates.load()) {
    shared.signals.send(LinkSignal{SignalKind::Candidate, std::move(text)});
  } else {
    shared.held_local_candidates.push_back(std::move(text));
  }
}

namespace {

boost::asio::awaitable<void> channel_reader(std::shared_ptr<rtc::DataChannel> channel,
                                            std::shared_ptr<LinkShared> shared, std::uint8_t slot) {
  while (auto event = co_await channel->next_event()) {
    switch (event->kind) {
      // Whichever channel opens second reports the link open. If fast opens first, reliable_open
      // is still false and nothing is sent; when reliable opens, both are true and Open goes out.
      // Each reader stores its own flag before loading both, so at least one sees the pair, and
      // the exchange stops both from reporting.
      case rtc::DataChannelEvent::Kind::Open: {
        (slot == kFastSlot ? shared->fast_open : shared->reliable_open).store(true);
        if (shared->fast_open.load() && shared->reliable_open.load() &&
            !shared->is_open.exchange(true)) {
          shared->events.send(LinkEvent{LinkEvent::Kind::Open, {}, 0});
        }
        break;
      }
      case rtc::DataChannelEvent::Kind::Message:
        // Not gated on is_open: a message on the first channel to open can be queued ahead of the
        // Open event.
        shared->events.send(LinkEvent{LinkEvent::Kind::Data, std::move(event->data), slot});
        break;
      case rtc::DataChannelEvent::Kind::Close:
        // One closed channel ends the whole link, as neither slot is replaced once filled.
        mark_link_closed(*shared);
        co_return;
      // An error alone does not end the link; the loop goes on to the next event.
      case rtc::DataChannelEvent::Kind::Error:
        break;
    }
  }
}

// What the stack reports on the link's connection.
class LinkCallbacks final : public rtc::PeerConnectionObserver {
 public:
  explicit LinkCallbacks(std::shared_ptr<LinkShared> shared) : shared_(std::move(shared)) {}

  void on_ice_candidate(rtc::IceCandidate candidate) override {
    tarnel::on_ice_candidate(*shared_, candidate);
  }

  void on_connection_state(rtc::PeerConnectionState state) override {
    // Disconnected ends the link for good, even if the connection would recover.
    if (state == rtc::PeerConnectionState::Disconnected ||
        state == rtc::PeerConnectionState::Failed || state == rtc::PeerConnectionState::Closed) {
      mark_link_closed(*shared_);
    }
  }

  void on_data_channel(std::shared_ptr<rtc::DataChannel> channel) override {
    // Copied out first because the channel is moved away in the next call, which takes the label
    // as a view.
    std::string label = channel->label();
    attach_channel(shared_, std::move(channel), label);
  }

 private:
  // The shared state and not the PeerLink, so an observer kept by the connection does not keep
  // alive the link that owns that connection.
  std::shared_ptr<LinkShared> shared_;
};

// A link whose peer has sent nothing for this long is lost: every station pings each of its
// links every 2 s (and the peers of other stacks give up after 5 s of silence, too).
constexpr auto kLinkSilenceTimeout = std::chrono::milliseconds(5000);

// Waited at the start of each round, so an unopened link or a report without a usable pair is
// tried again after 500 ms.
constexpr auto kProbeInterval = std::chrono::milliseconds(500);
// Added once a kind is found: the next look comes about 5.5 s later and can change the kind if the
// route has changed.
constexpr auto kProbeSettled = std::chrono::seconds(5);

// The kind of the report's nominated pair, or nullopt when it names none.
std::optional<LinkKind> kind_from_report(const rtc::StatsReport& report) {
  const rtc::StatsEntry* pair = nullptr;
  for (const auto& entry : report.entries) {
    if (entry.type == rtc::StatsEntry::Type::CandidatePair && entry.nominated) {
      pair = &entry;
      break;
    }
  }
  // An empty id must stop here, since the suffix match below would accept any entry for it.
  if (!pair || pair->local_candidate_id.empty()) return std::nullopt;
  for (const auto& entry : report.entries) {
    if (entry.type != rtc::StatsEntry::Type::LocalCandidate) continue;
    const std::string& id = entry.id;
    const std::string& want = pair->local_candidate_id;
    // Matches when the entry's id ends with the wanted one, so a prefix is tolerated: for "abc"
    // and "local-abc" the comparison starts at 9 - 3 = 6. The size check comes first because the
    // unsigned subtraction would wrap for a shorter id.
    if (id.size() >= want.size() && id.compare(id.size() - want.size(), want.size(), want) == 0) {
      // Judged by this side's candidate; any type other than Relay counts as Direct.
      return entry.candidate_type == rtc::CandidateType::Relay ? LinkKind::Relayed
                                                               : LinkKind::Direct;
    }
  }
  return std::nullopt;
}

// Holds the link only weakly, and never across a wait: a link nobody else holds ends it.
boost::asio::awaitable<void> link_probe(std::weak_ptr<PeerLink> weak,
                                        std::shared_ptr<Clock> clock) {
  for (;;) {
    co_await clock->sleep_for(kProbeInterval);
    std::optional<Result<rtc::StatsReport, std::string>> report;
    {
      auto link = weak.lock();
      if (!link || link->shared()->is_closed.load()) co_return;
      if (!link->shared()->is_open.load()) continue;
      auto pc = link->peer_connection();
      auto shared = link->shared();
      // The two copies above carry the round on, so the link can be destroyed while the report is
      // awaited.
      link.reset();
      report = co_await pc->get_stats(clock->now());
      // A failed report leaves the last known kind in place.
      if (!report->ok()) continue;
      auto kind = kind_from_report(report->value());
      if (!kind) continue;
      // The enclosing block ends before the next wait, so the mutex is not held while the
      // coroutine is suspended, when it might resume on another thread.
      std::lock_guard lock(shared->kind_mutex);
      shared->kind = *kind;
    }
    co_await clock->sleep_for(kProbeSettled);
  }
}

void spawn_link_probe(const std::shared_ptr<PeerLink>& link, std::shared_ptr<Clock> clock) {
  tarnel::spawn(link->shared()->executor,
                link_probe(std::weak_ptr<PeerLink>(link), std::move(clock)));
}

// A link that has not opened by its deadline is lost, as one that went silent: without it,
// a link with no path to its peer (no usable server, no direct route) would wait for ever,
// showing neither an open link nor a failure. Holds the link only weakly.
boost::asio::awaitable<void> link_connect_deadline(std::weak_ptr<PeerLink> weak,
                                                   std::shared_ptr<Clock> clock) {
  co_await clock->sleep_for(kLinkConnectDeadline);
  auto link = weak.lock();
  // is_open is not cleared on closing, so a link that opened even once is left alone here.
  if (!link || link->shared()->is_open.load() || link->shared()->is_closed.load()) co_return;
  link->close_link();
}

std::vector<rtc::IceServer> to_rtc_servers(const std::vector<CrewIceServer>& servers) {
  std::vector<rtc::IceServer> out;
  out.reserve(servers.size());
  for (const auto& s : servers) {
    // A server without a username or credential gets empty strings.
    out.push_back(rtc::IceServer{s.urls, s.username.value_or(""), s.credential.value_or("")});
  }
  return out;
}

}  // namespace

void attach_channel(const std::shared_ptr<LinkShared>& shared,
                    std::shared_ptr<rtc::DataChannel> channel, std::string_view label) {
  std::uint8_t slot = 0;
  if (label == "fast") {
    slot = kFastSlot;
  } else if (label == "reliable") {
    slot = kReliableSlot;
  } else {
    return;
  }
  auto [tx, rx] = make_queue<ByteBuffer>();
  // The slot is claimed before any task starts, so a duplicate label leaves the first channel's
  // tasks untouched. It is also filled before the reader can report Open, so a send after Open
  // finds its queue.
  if (!shared->channel_slots[slot].try_set(std::move(tx))) return;
  tarnel::spawn(shared->executor,
                run_channel_writer(channel, std::move(rx), shared, shared->clock, slot));
  // The writer above took a copy of the channel; this is the last use, so it may be moved.
  tarnel::spawn(shared->executor, channel_reader(std::move(channel), shared, slot));
}

// --- PeerLink ----------------------------------------------------------------------------

PeerLink::PeerLink(std::shared_ptr<rtc::PeerConnection> pc, std::shared_ptr<LinkShared> shared)
    : pc_(std::move(pc)), shared_(std::move(shared)) {}

bool PeerLink::link_send(std::uint8_t slot, std::span<const std::uint8_t> bytes) {
  // Guards the index into the two-element slot array; the type is unsigned, so there is no lower
  // bound to check.
  if (slot > kReliableSlot) return false;
  // Both flags are needed, since is_open stays true after the link has closed.
  if (shared_->is_closed.load() || !shared_->is_open.load()) return false;
  // Refused here rather than by the stack, which would end the slot's writer for good.
  if (bytes.size() > rtc::kMaxMessageSize) return false;
  // The bytes are copied, so the caller may reuse its buffer as soon as this returns.
  return shared_->channel_slots[slot].send(ByteBuffer(bytes.begin(), bytes.end()));
}

LinkKind PeerLink::link_kind() {
  std::lock_guard lock(shared_->kind_mutex);
  return shared_->kind;
}

void PeerLink::close_link() {
  // Closed is queued before the connection starts closing; a later Closed state report then finds
  // the flag set and adds no second event.
  mark_link_closed(*shared_);
  // A local copy lets the task capture the connection instead of this, as the link may be gone
  // before it runs.
  auto pc = pc_;
  tarnel::spawn(shared_->executor,
                [pc]() -> boost::asio::awaitable<void> { co_await pc->close(); });
}

// --- create_peer_link --------------------------------------------------------------------

boost::asio::awaitable<std::variant<LinkSetup, LinkSetupFailed>> create_peer_link(
    boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock,
    std::vector<CrewIceServer> ice_servers, bool offering, LinkTransportOptions options) {
  using Out = std::variant<LinkSetup, LinkSetupFailed>;
  auto [events_tx, events_rx] = make_queue<LinkEvent>();
  auto [signals_tx, signals_rx] = make_queue<LinkSignal>();
  // Filled in completely before the connection is created, because the callbacks use its queues
  // and may be called from then on.
  auto shared = std::make_shared<LinkShared>();
  shared->executor = executor;
  shared->clock = clock;
  shared->events = std::move(events_tx);
  shared->signals = std::move(signals_tx);

  rtc::Configuration config;
  config.ice_servers = to_rtc_servers(ice_servers);
  config.local_addresses = std::move(options.local_addresses);
  if (options.relay_only) config.ice_transport_policy = rtc::IceTransportPolicy::Relay;
  config.silence_timeout = kLinkSilenceTimeout;
  config.clock = clock;

  auto callbacks = std::make_shared<LinkCallbacks>(shared);
  auto made = co_await rtc::PeerConnection::create(executor, std::move(config), callbacks);
  if (!made.ok()) co_return Out(LinkSetupFailed{std::move(made).error()});
  auto link = std::make_shared<PeerLink>(std::move(made).value(), shared);
  // Refers into the link object, so it must not be used after link is moved into the result.
  const auto& pc = link->peer_connection();

  if (offering) {
    rtc::DataChannelInit fast;
    fast.ordered = false;
    // With no retransmission and no ordering, a lost message is given up and does not delay later
    // ones.
    fast.max_retransmits = 0;
    auto fast_channel = co_await pc->create_data_channel("fast", fast);
    if (!fast_channel.ok()) co_return Out(LinkSetupFailed{std::move(fast_channel).error()});
    attach_channel(shared, std::move(fast_channel).value(), "fast");

    rtc::DataChannelInit reliable;  // the stack's defaults: ordered, reliable
    auto reliable_channel = co_await pc->create_data_channel("reliable", reliable);
    if (!reliable_channel.ok()) co_return Out(LinkSetupFailed{std::move(reliable_channel).error()});
    attach_channel(shared, std::move(reliable_channel).value(), "reliable");

    // The stack asks for negotiation only before the first channel exists: offer now.
    auto offer = co_await pc->create_offer();
    if (!offer.ok()) co_return Out(LinkSetupFailed{std::move(offer).error()});
    // A copy, because applying the description consumes it while the offer is still needed for the
    // signal below.
    rtc::SessionDescription local = *offer;
    auto applied = co_await pc->set_local_description(std::move(local));
    if (!applied.ok()) co_return Out(LinkSetupFailed{applied.error()});
    // The order matters: candidates gathered since the local description was applied are still
    // held, and releasing them first would put them on the queue ahead of the offer they belong
    // to.
    shared->signals.send(LinkSignal{SignalKind::Offer, write_session_description(*offer)});
    release_local_candidates(*shared);
  }

  // The deadline counts from here on both sides, so on the answering side it includes the wait for
  // the peer's offer.
  tarnel::spawn(executor, link_connect_deadline(std::weak_ptr<PeerLink>(link), clock));
  spawn_link_probe(link, std::move(clock));
  co_return Out(LinkSetup{std::move(link), std::move(events_rx), std::move(signals_rx)});
}

}  // namespace tarnel
