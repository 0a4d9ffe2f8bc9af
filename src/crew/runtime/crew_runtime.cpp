#include "crew/runtime/crew_runtime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>

#include "base/runtime.h"
#include "crew/rtc/link_frame.h"
#include "crew/runtime/runtime_inbox.h"
#include "crew_core/authority/authority.h"
#include "crew_core/engine/engine.h"
#include "crew_core/packet/codec.h"

namespace tarnel {
namespace {

using crew::MemberId;
using crew::Packet;
using crew::PacketKind;
using crew::Packets;

constexpr auto kFrameInterval = std::chrono::milliseconds(50);
constexpr auto kPingInterval = std::chrono::seconds(2);
constexpr std::uint64_t kStatusIntervalMs = 250;

// Physics and Controls go on the unordered channel without retransmission; everything else
// on the reliable one. A relay travels as the packet it carries.
std::uint8_t slot_for(const Packet& packet) {
  const Packet* inner = &packet;
  while (const auto* relay = inner->get_if<crew::Relay>()) {
    if (!relay->packet) break;
    inner = relay->packet.get();
  }
  const PacketKind kind = inner->kind();
  return kind == PacketKind::Physics || kind == PacketKind::Controls ? kFastSlot : kReliableSlot;
}

bool is_holder_kind(PacketKind kind) {
  switch (kind) {
    case PacketKind::Physics:
    case PacketKind::Controls:
    case PacketKind::StateValue:
    case PacketKind::Bulk:
    case PacketKind::EventFired:
    case PacketKind::Snapshot:
    case PacketKind::Clock:
    case PacketKind::Weather:
      return true;
    default:
      return false;
  }
}

class CrewRuntime {
 public:
  CrewRuntime(std::shared_ptr<Clock> clock, crew::Engine engine,
              std::unique_ptr<crew::SimInterface> sim, std::unique_ptr<RuntimeChannels> channels)
      : clock_(std::move(clock)),
        engine_(std::move(engine)),
        sim_(std::move(sim)),
        channels_(std::move(channels)) {}

  boost::asio::awaitable<void> run() {
    const auto executor = co_await boost::asio::this_coro::executor;
    executor_ = executor;
    start_ = clock_->now();
    auto [tx, rx] = make_queue<RuntimeInboxItem>();
    inbox_tx_ = std::move(tx);
    sim_->set_following(!engine_.engine_status().i_am_authority);
    // Both ticks are due at once; then every 50 ms and every 2 s.
    tarnel::spawn(executor, run_ticker(clock_, start_, kFrameInterval, RuntimeTick::Kind::Frame,
                                       frame_pending_, inbox_tx_));
    tarnel::spawn(executor, run_ticker(clock_, start_, kPingInterval, RuntimeTick::Kind::Ping,
                                       ping_pending_, inbox_tx_));
    tarnel::spawn(executor, forward_orders(channels_, inbox_tx_));

    while (!ended_) {
      std::optional<RuntimeInboxItem> item = co_await rx.receive();
      if (!item) break;
      if (auto* tick = std::get_if<RuntimeTick>(&*item)) {
        if (tick->kind == RuntimeTick::Kind::Frame) {
          frame_pending_->store(false);
          on_frame();
        } else {
          ping_pending_->store(false);
          on_ping();
        }
      } else if (auto* order = std::get_if<RuntimeOrder>(&*item)) {
        on_order(std::move(*order));
      } else {
        on_event(std::move(std::get<InboxEvent>(*item)));
      }
      if (!ended_) status_step();
    }
  }

 private:
  struct Entry {
    std::shared_ptr<LinkHandle> link;
    std::uint64_t generation = 0;
    bool open = false;
    std::optional<std::uint32_t> rtt_ms;
  };

  // What the error text stands for: a one-off refusal, of this pilot's action or of another
  // station's packet, which the next accepted action answers; a condition that lasts (a peer
  // flying another aircraft than the session's), which stays while it holds and comes back
  // once a later refusal is answered; the loss of the host, which ends this runtime.
  enum class ErrorKind : std::uint8_t { Refusal, Condition, Failure };

  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start_).count());
  }

  // Puts a tick into the inbox at each multiple of `interval` after `start`. A tick still
  // waiting there is not doubled, and missed ticks are skipped, not made up. Ends once the
  // runtime has gone.
  static boost::asio::awaitable<void> run_ticker(std::shared_ptr<Clock> clock,
                                                 Clock::TimePoint start, Clock::Duration interval,
                                                 RuntimeTick::Kind kind,
                                                 std::shared_ptr<std::atomic<bool>> pending,
                                                 QueueSender<RuntimeInboxItem> inbox) {
    Clock::TimePoint next = start;
    for (;;) {
      co_await clock->sleep_until(next);
      if (inbox.is_closed()) co_return;
      if (!pending->exchange(true)) inbox.send(RuntimeInboxItem(RuntimeTick{kind}));
      const Clock::TimePoint now = clock->now();
      while (next <= now) next += interval;
    }
  }

  // The owner's orders into the inbox; its going away counts as Stop.
  static boost::asio::awaitable<void> forward_orders(std::shared_ptr<RuntimeChannels> channels,
                                                     QueueSender<RuntimeInboxItem> inbox) {
    for (;;) {
      std::optional<RuntimeOrder> order = co_await channels->next_order();
      const bool gone = !order;
      RuntimeInboxItem item(gone ? RuntimeOrder(RuntimeStop{}) : std::move(*order));
      if (!inbox.send(std::move(item)) || gone) co_return;
    }
  }

  // --- sources -------------------------------------------------------------------------

  void on_frame() {
    const std::uint64_t now = now_ms();
    if (engine_.authority_tick(*sim_, now)) return;
    Packets packets = engine_.engine_frame(*sim_, now);
    engine_.count_sent(packets.size());
    send_outgoing(false, engine_.me(), std::move(packets));
  }

  void on_ping() {
    const auto ping = frame_ping(now_ms());
    for (auto& [peer, entry] : links_) {
      if (entry.open) entry.link->link_send(kReliableSlot, ping);
    }
  }

  void on_order(std::optional<RuntimeOrder> order) {
    if (!order || std::holds_alternative<RuntimeStop>(*order)) {
      for (auto& [peer, entry] : links_) entry.link->close_link();
      finish();
      return;
    }
    if (auto* action = std::get_if<RuntimeAction>(&*order)) {
      apply_action(*action);
    } else if (auto* add = std::get_if<RuntimeAddLink>(&*order)) {
      add_link(std::move(*add));
    } else if (auto* remove = std::get_if<RuntimeRemoveLink>(&*order)) {
      drop_link(remove->peer);
      if (is_host_station()) member_left(remove->peer);
    } else if (auto* seats = std::get_if<RuntimeListedSeats>(&*order)) {
      for (const auto& [member, seat] : seats->seats) engine_.set_listed_seat(member, seat);
    }
  }

  void on_event(InboxEvent item) {
    auto gen = generations_.find(item.peer);
    if (gen == generations_.end() || gen->second != item.generation) return;  // stale link
    switch (item.event.kind) {
      case LinkEvent::Kind::Open: {
        auto it = links_.find(item.peer);
        if (it != links_.end()) it->second.open = true;
        if (!is_host_station() && item.peer == 0) send_to_member(0, engine_.hello_packet());
        break;
      }
      case LinkEvent::Kind::Closed:
        drop_link(item.peer);
        if (is_host_station()) {
          member_left(item.peer);
        } else if (item.peer == 0) {
          set_error(kLostHostText, ErrorKind::Failure);
          finish();
        }
        break;
      case LinkEvent::Kind::Data:
        on_message(item.peer, item.event.bytes);
        break;
    }
  }

  // --- links ---------------------------------------------------------------------------

  bool is_host_station() const { return engine_.me() == 0; }

  void add_link(RuntimeAddLink add) {
    drop_link(add.peer);
    const std::uint64_t generation = next_generation_++;
    generations_[add.peer] = generation;
    links_[add.peer] = Entry{add.link, generation, false, std::nullopt};
    spawn_runtime_inbox(executor_, add.peer, generation, std::move(add.events), inbox_tx_);
  }

  void drop_link(MemberId peer) {
    auto it = links_.find(peer);
    if (it != links_.end()) {
      it->second.link->close_link();
      links_.erase(it);
    }
    generations_.erase(peer);
  }

  void on_message(MemberId from, const std::vector<std::uint8_t>& bytes) {
    auto frame = parse_link_frame(bytes);
    if (!frame) return;
    auto it = links_.find(from);
    switch (frame->tag) {
      case LinkFrameTag::Pong:
        if (it != links_.end()) {
          const std::uint64_t now = now_ms();
          const std::uint64_t rtt = now >= frame->value ? now - frame->value : 0;
          it->second.rtt_ms = static_cast<std::uint32_t>(rtt);
        }
        break;
      case LinkFrameTag::Ping:
        if (it != links_.end()) it->second.link->link_send(kReliableSlot, frame_pong(frame->value));
        break;
      case LinkFrameTag::Packet: {
        auto packet = crew::decode_peer_packet(frame->packet);
        if (packet.ok()) route_received(from, std::move(packet).value());
        break;
      }
    }
  }

  // --- routing -------------------------------------------------------------------------

  void route_received(MemberId from, Packet packet) {
    if (!is_host_station()) {
      if (from == 0) handle_local(from, packet);
      return;
    }
    const MemberId holder = engine_.authority().holder;
    const PacketKind kind = packet.kind();
    if (is_holder_kind(kind)) {
      if (from != holder) return;
      handle_local(from, packet);
      broadcast(crew::Relay(from, std::move(packet)), from);
    } else if (kind == PacketKind::WriteRequest) {
      if (holder == 0) {
        handle_local(from, packet);
      } else {
        send_to_member(holder, crew::Relay(from, std::move(packet)));
      }
    } else if (kind == PacketKind::ControlRequest || kind == PacketKind::Hello) {
      // An accepted control request comes back with its relay copy for the others first.
      handle_local(from, packet);
    }
  }

  void handle_local(MemberId from, const Packet& packet) {
    auto handled = engine_.handle_packet(from, *sim_, now_ms(), packet);
    if (handled.ok()) {
      // A Hello that is taken: the peer flies the session's aircraft.
      if (packet.kind() == PacketKind::Hello) end_other_aircraft(from);
      send_outgoing(true, from, std::move(handled).value());
      return;
    }
    const crew::CrewError& error = handled.error();
    if (std::holds_alternative<crew::NotHolder>(error) && is_host_station()) {
      const MemberId holder = engine_.authority().holder;
      if (holder != 0 && packet.kind() == PacketKind::WriteRequest) {
        send_to_member(holder, crew::Relay(from, packet));
      }
      return;
    }
    // Another station's packet passed on by the host: its refusal is not this pilot's.
    if (packet.kind() == PacketKind::Relay) return;
    std::string text = crew::crew_error_message(error);
    if (std::holds_alternative<crew::DifferentAircraft>(error)) {
      other_aircraft_[from] = text;
      set_error(std::move(text), ErrorKind::Condition);
    } else {
      set_error(std::move(text), ErrorKind::Refusal);
    }
  }

  void send_outgoing(bool reply, MemberId from, Packets packets) {
    for (auto& packet : packets) {
      if (!is_host_station()) {
        send_to_member(0, packet);
        continue;
      }
      switch (packet.kind()) {
        case PacketKind::Hello:
          if (reply) send_to_member(from, packet);
          break;
        case PacketKind::WriteRequest: {
          const MemberId holder = engine_.authority().holder;
          if (holder != 0) send_to_member(holder, packet);
          break;
        }
        case PacketKind::Relay: {
          // A relay never goes back to the station it came from.
          const MemberId origin = packet.get_if<crew::Relay>()->member;
          broadcast(packet, origin);
          break;
        }
        default:
          broadcast(packet, std::nullopt);
          break;
      }
    }
  }

  void send_to_member(MemberId member, const Packet& packet) {
    auto it = links_.find(member);
    if (it == links_.end() || !it->second.open) return;
    it->second.link->link_send(slot_for(packet), frame_packet(crew::encode_packet(packet)));
  }

  void broadcast(const Packet& packet, std::optional<MemberId> excluded) {
    std::optional<std::vector<std::uint8_t>> frame;
    for (auto& [peer, entry] : links_) {
      if (!entry.open || peer == excluded) continue;
      if (!frame) frame = frame_packet(crew::encode_packet(packet));
      entry.link->link_send(slot_for(packet), *frame);
    }
  }

  // --- crew actions --------------------------------------------------------------------

  void apply_action(const RuntimeAction& action) {
    using Kind = RuntimeAction::Kind;
    using crew::ControlRequest;
    crew::Result<Packets, crew::CrewError> result = Packets{};
    switch (action.kind) {
      case Kind::OfferControl:
        result = engine_.request_controls(ControlRequest::offer(action.to));
        break;
      case Kind::RequestControl:
        result = engine_.request_controls(ControlRequest::request());
        break;
      case Kind::AcceptControl:
        result = engine_.accept_controls();
        break;
      case Kind::DeclineControl:
        result = engine_.request_controls(ControlRequest::decline());
        break;
      case Kind::ForceTake:
        result = engine_.request_controls(ControlRequest::take());
        break;
      case Kind::SetSeat:
        result = engine_.request_controls(ControlRequest::set_role(action.who, action.seat));
        break;
      case Kind::Resync:
        result = engine_.request_resync();
        break;
      case Kind::CopilotSet:
        result = engine_.request_write(*sim_, now_ms(),
                                       crew::WriteRequest::set_value(action.idx, action.value));
        break;
      case Kind::CopilotFire:
        result = engine_.request_write(*sim_, now_ms(), crew::WriteRequest::fire_event(action.idx));
        break;
    }
    if (!result.ok()) {
      set_error(crew::crew_error_message(result.error()), ErrorKind::Refusal);
      return;
    }
    // An accepted action answers the refusal before it, this pilot's or another station's:
    // the pilot would otherwise read an old "only the host can do that" beside controls that
    // have since passed. A lasting condition stays, as the action did not change it.
    if (error_kind_ == ErrorKind::Refusal) show_standing_condition();
    Packets packets = std::move(result).value();
    engine_.count_sent(packets.size());
    send_outgoing(false, engine_.me(), std::move(packets));
  }

  // The host's side of a member leaving: the controls come back to the host when the member
  // held them, announced with Give(holder).
  void member_left(MemberId member) {
    end_other_aircraft(member);
    if (!engine_.is_host()) {
      set_error(crew::crew_error_message(crew::SeatForbidden{}), ErrorKind::Refusal);
      return;
    }
    Packets packets = engine_.remove_member(member);
    engine_.count_sent(packets.size());
    send_outgoing(false, engine_.me(), std::move(packets));
  }

  // --- the error text ------------------------------------------------------------------

  void set_error(std::string text, ErrorKind kind) {
    error_ = std::move(text);
    error_kind_ = kind;
  }

  // Once the text shown no longer stands: a condition that still holds is shown again,
  // otherwise nothing.
  void show_standing_condition() {
    if (other_aircraft_.empty()) {
      error_.reset();
      error_kind_ = ErrorKind::Failure;
      return;
    }
    set_error(other_aircraft_.begin()->second, ErrorKind::Condition);
  }

  // The peer no longer flies another aircraft than the session's (or has left).
  void end_other_aircraft(MemberId peer) {
    auto it = other_aircraft_.find(peer);
    if (it == other_aircraft_.end()) return;
    const bool shown = error_kind_ == ErrorKind::Condition && error_ == it->second;
    other_aircraft_.erase(it);
    if (shown) show_standing_condition();
  }

  // --- status --------------------------------------------------------------------------

  RuntimeReport build_report(bool ended) {
    RuntimeReport report;
    report.engine = engine_.engine_status();
    for (const auto& [peer, entry] : links_) {
      report.links.push_back({peer, entry.link->link_kind(), entry.rtt_ms, entry.open});
    }
    report.ended = ended;
    report.error = error_;
    report.sim_warning = sim_->sim_warning();
    // A simulator that warns cannot vouch for its cockpit: a follower's engine counts itself
    // synced once the holder's snapshot has arrived, even the empty one of a holder whose
    // simulator shares nothing.
    if (report.sim_warning) report.engine.synced = false;
    return report;
  }

  // Reports are built at most every 250 ms, except when the controls changed (another
  // holder, an offer or a request made or settled, a seat changed): the pilots see a
  // hand-over as soon as it has happened. Such changes follow pilots' actions, so they add
  // few reports.
  void status_step() {
    const std::uint64_t now = now_ms();
    if (last_report_ && now - last_report_ms_ < kStatusIntervalMs &&
        same_controls(engine_.authority(), reported_controls_)) {
      return;
    }
    RuntimeReport report = build_report(false);
    if (!last_report_ || *last_report_ != report) channels_->publish(report);
    last_report_ = std::move(report);
    last_report_ms_ = now;
    reported_controls_ = engine_.authority();
  }

  static bool same_controls(const crew::Authority& a, const crew::Authority& b) {
    return a.holder == b.holder && a.pending_offer == b.pending_offer &&
           a.pending_request == b.pending_request && a.members == b.members;
  }

  void finish() {
    channels_->publish(build_report(true));
    ended_ = true;
  }

  std::shared_ptr<Clock> clock_;
  crew::Engine engine_;
  std::unique_ptr<crew::SimInterface> sim_;
  std::shared_ptr<RuntimeChannels> channels_;
  boost::asio::any_io_executor executor_;
  Clock::TimePoint start_;
  std::shared_ptr<std::atomic<bool>> frame_pending_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ping_pending_ = std::make_shared<std::atomic<bool>>(false);
  std::map<MemberId, Entry> links_;
  std::map<MemberId, std::uint64_t> generations_;
  std::uint64_t next_generation_ = 0;
  QueueSender<RuntimeInboxItem> inbox_tx_;
  // The error text, and what it stands for (ErrorKind).
  std::optional<std::string> error_;
  ErrorKind error_kind_ = ErrorKind::Failure;
  std::map<MemberId, std::string> other_aircraft_;  // the peers flying another aircraft
  std::optional<RuntimeReport> last_report_;
  std::uint64_t last_report_ms_ = 0;
  crew::Authority reported_controls_;  // the engine's controls as the last report showed them
  bool ended_ = false;
};

}  // namespace

Result<void, std::string> start_crew_runtime(boost::asio::any_io_executor executor,
                                             std::shared_ptr<Clock> clock, RuntimeSetup setup) {
  if (!setup.sim_factory) return fail(std::string("No simulator interface."));
  auto sim = setup.sim_factory(setup.profile);
  if (!sim.ok()) return fail(std::move(sim).error());
  auto engine = crew::Engine::create(setup.me, setup.seat, std::move(setup.profile));
  if (!engine.ok()) return fail(std::move(engine).error());
  for (const auto& [member, seat] : setup.listed_seats) engine->set_listed_seat(member, seat);
  auto runtime = std::make_shared<CrewRuntime>(std::move(clock), std::move(engine).value(),
                                               std::move(sim).value(), std::move(setup.channels));
  tarnel::spawn(executor, [runtime]() -> boost::asio::awaitable<void> { co_await runtime->run(); });
  return {};
}

}  // namespace tarnel
