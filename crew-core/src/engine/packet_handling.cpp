// What a station does with each packet it receives.
#include <algorithm>

#include "crew_core/authority/epoch.h"
#include "crew_core/engine/engine.h"
#include "crew_core/engine/zulu_clock.h"

namespace tarnel::crew {

namespace {

// How many event numbers are remembered for spotting repeats; the 257th pushes out the first.
constexpr std::size_t kEventRing = 256;

// Serial-number order: `next` is newer when it lies 1 to 2^31 - 2 ahead.
bool is_newer(std::uint32_t next, const std::optional<std::uint32_t>& last) {
  if (!last) return true;
  // Unsigned subtraction carries the order across the wrap: from 0xFFFFFFFF to 1 is 2 ahead and
  // newer, while from 10 to 9 is 0xFFFFFFFF ahead and so older. An equal number gives 0 and is
  // refused as a repeat.
  const std::uint32_t ahead = next - *last;
  return ahead >= 1 && ahead <= 0x7FFFFFFEu;
}

// handle_holder_kind dereferences this result without a check, so a new packet kind that gets that
// far must be listed here.
std::optional<std::uint32_t> epoch_of(const Packet& p) {
  return std::visit(
      [](const auto& body) -> std::optional<std::uint32_t> {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, Physics> || std::is_same_v<T, Controls> ||
                      std::is_same_v<T, StateValue> || std::is_same_v<T, Bulk> ||
                      std::is_same_v<T, EventFired> || std::is_same_v<T, Snapshot>) {
          return body.epoch;
        } else {
          return std::nullopt;
        }
      },
      p.body);
}

}  // namespace

Result<Packets, CrewError> Engine::handle_packet(MemberId from, SimInterface& sim,
                                                 std::uint64_t now, const Packet& packet) {
  return handle_inner(from, sim, now, packet, false);
}

// Handles direct and relayed packets alike. `from` is the member whose rights are judged, and
// `relayed` only silences the refusal of a control request. Requests and session packets return
// from the switch; what is left goes to handle_holder_kind.
Result<Packets, CrewError> Engine::handle_inner(MemberId from, SimInterface& sim, std::uint64_t now,
                                                const Packet& packet, bool relayed) {
  ++rx_packets_;
  last_rx_ = now;
  authority_tick(sim, now);
  // Asked after authority_tick, so that any change the tick makes to who holds the controls
  // already counts for this packet.
  const bool holding = is_holder();

  switch (packet.kind()) {
    case PacketKind::WriteRequest: {
      const auto& request = *packet.get_if<WriteRequest>();
      if (!holding) return fail(NotHolder{});
      if (!may_write(authority_, from, request.kind)) return fail(SeatForbidden{});
      auto applied = apply_write_request(sim, request);
      if (!applied) return fail(applied.error());
      return Packets{};
    }
    case PacketKind::ControlRequest: {
      const auto& request = *packet.get_if<ControlRequest>();
      // Every station applies the request to its own copy of the authority state; only the host
      // passes it on.
      auto announcements = controls_request(authority_, from, request);
      if (!announcements) {
        // Someone else's refused request is not this station's error.
        if (relayed) return Packets{};
        return fail(Denied{announcements.error()});
      }
      if (!is_host()) return Packets{};
      // The other members apply the request before the announcements that
      // follow from it, so that their copies pass through the same states.
      Packets out{Packet(Relay(from, Packet(request)))};
      for (const ControlRequest& a : *announcements) out.emplace_back(a);
      return out;
    }
    case PacketKind::Hello:
      return handle_hello(from, sim, *packet.get_if<Hello>());
    case PacketKind::Relay: {
      const auto& relay = *packet.get_if<Relay>();
      // Relays count only when they come from member 0 and reach another station. A relay inside a
      // relay is dropped, which limits the recursion to one level, and so is a relay of this
      // station's own packet.
      if (from != 0 || me_ == 0 || !relay.packet || relay.packet->kind() == PacketKind::Relay ||
          relay.member == me_) {
        return Packets{};
      }
      return handle_inner(relay.member, sim, now, *relay.packet, true);
    }
    case PacketKind::Clock:
      if (holding || different_aircraft_) return Packets{};
      if (auto r = handle_clock(sim, now, packet.get_if<Clock>()->time); !r) return fail(r.error());
      return Packets{};
    case PacketKind::Weather:
      if (!holding && !different_aircraft_)
        weather_.holder_sample(packet.get_if<Weather>()->sample);
      return Packets{};
    default:
      break;
  }

  // The holder's kinds.
  if (holding) return Packets{};
  // handle_holder_kind may store a new sample; comparing its time before and after shows whether
  // it did. A sample with an unchanged time is not added to the buffer again.
  const bool had_sample = latest_sample_.has_value();
  const std::uint64_t before = had_sample ? latest_sample_->time : 0;
  auto handled = handle_holder_kind(sim, now, packet);
  if (latest_sample_ && (!had_sample || before != latest_sample_->time)) {
    buffer_.add_sample(*latest_sample_, now);
  }
  if (!handled) return fail(handled.error());
  return Packets{};
}

// The first epoch seen is kept, and packets of any other are ignored until a Snapshot brings a new
// one.
bool Engine::adopt_epoch(std::uint32_t epoch) {
  if (!adopted_epoch_) adopted_epoch_ = epoch;
  return *adopted_epoch_ == epoch;
}

Result<void, CrewError> Engine::handle_holder_kind(SimInterface& sim, std::uint64_t now,
                                                   const Packet& packet) {
  // Values in the host's numbering mean nothing here until the host's Hello
  // has given the maps, and nothing at all when it flies another aircraft.
  if (different_aircraft_) return {};
  // Physics passes without maps because it carries no variable indices.
  if (!maps_ && packet.kind() != PacketKind::Physics) return {};

  if (const auto* snap = packet.get_if<Snapshot>()) {
    // A snapshot of another epoch discards the old follower state first. The epoch is stored after
    // reset_follower so that the reset cannot clear it.
    if (!adopted_epoch_ || *adopted_epoch_ != snap->epoch) {
      reset_follower();
      adopted_epoch_ = snap->epoch;
    }
    for (const auto* list : {&snap->state, &snap->bulk}) {
      for (const ValuePair& p : *list) {
        if (auto local = to_local(p.index)) apply_remote_value(sim, now, *local, p.value);
      }
    }
    // Only now are position samples kept, and follower_frame stops asking for a resync.
    synced_ = true;
    return {};
  }

  if (!adopt_epoch(*epoch_of(packet))) return {};

  if (const auto* phys = packet.get_if<Physics>()) {
    if (!is_newer(phys->sequence, last_physics_seq_)) return {};
    // Recorded even before the snapshot has come, although the sample itself is then dropped; an
    // older packet arriving later is still refused.
    last_physics_seq_ = phys->sequence;
    if (synced_) latest_sample_ = phys->sample;
  } else if (const auto* ctl = packet.get_if<Controls>()) {
    if (!is_newer(ctl->sequence, last_controls_seq_)) return {};
    last_controls_seq_ = ctl->sequence;
    for (const ValuePair& p : ctl->values) {
      auto local = to_local(p.index);
      // Controls are written straight through, with no target, read-back or retry.
      if (local && !followers_[*local].unavailable) write_local_value(sim, *local, p.value);
    }
  } else if (const auto* sv = packet.get_if<StateValue>()) {
    auto local = to_local(sv->index);
    if (!local) return {};
    FollowerVar& f = followers_[*local];
    if (!is_newer(sv->sequence, f.state_sequence)) return {};
    f.state_sequence = sv->sequence;
    apply_remote_value(sim, now, *local, sv->value);
  } else if (const auto* bulk = packet.get_if<Bulk>()) {
    for (const ValuePair& p : bulk->values) {
      if (auto local = to_local(p.index)) apply_remote_value(sim, now, *local, p.value);
    }
  } else if (const auto* ev = packet.get_if<EventFired>()) {
    if (std::find(event_ring_.begin(), event_ring_.end(), ev->event_number) != event_ring_.end()) {
      return {};
    }
    if (event_ring_.size() >= kEventRing) event_ring_.pop_front();
    // Recorded before the event is looked up or fired, so a repeat does not fire it again even if
    // the first attempt failed.
    event_ring_.push_back(ev->event_number);
    auto local = to_local(ev->index);
    if (!local) return {};
    auto r = fire_event(sim, *local);
    if (!r) {
      if (r.error().kind == SimError::Kind::Unavailable) {
        // An event the aircraft lacks marks the variable and is no error for the caller; other
        // failures are returned.
        followers_[*local].unavailable = true;
      } else {
        return fail(r.error());
      }
    }
  }
  return {};
}

// Measures the drift from the holder's time and sets the local clock when clock_set_due says so.
// An invalid time is ignored.
Result<void, CrewError> Engine::handle_clock(SimInterface& sim, std::uint64_t now,
                                             const ZuluTime& holder) {
  if (!is_valid_zulu(holder)) return {};
  auto local = read_zulu_time(sim);
  if (!local) return fail(local.error());
  const std::int64_t drift = zulu_drift(holder, *local);
  // Stored before the decision below, so the drift is known even when the clock is left alone.
  clock_drift_ = drift;
  if (!clock_set_due(drift, holder, last_clock_set_, now)) return {};
  if (auto r = set_zulu_time(sim, holder); !r) return fail(r.error());
  // Reached only after a successful set, so a failed one is not counted as the last setting.
  last_clock_set_ = now;
  return {};
}

// The host answers a Hello by admitting the member; other stations take their index maps from the
// host's Hello. A different profile name is an error on both sides, but only the host's makes this
// station stop following.
Result<Packets, CrewError> Engine::handle_hello(MemberId from, SimInterface& sim,
                                                const Hello& hello) {
  if (hello.profile != profile_.name) {
    if (!is_host() && from == 0) {
      // Another aircraft: nothing of it is shared, not even under equal
      // indices.
      maps_ = IndexMaps{};
      different_aircraft_ = true;
      reset_follower();
    }
    return fail(DifferentAircraft{profile_.name, hello.profile});
  }
  if (is_host()) {
    if (from == me_ || from > kMaxMemberId) return fail(Denied{DenyReason::NotInSession});
    // The Hello must come before the snapshot: the receiver needs it to build its maps, and
    // without maps it drops the snapshot's values.
    Packets out{hello_packet()};
    if (is_holder()) out.emplace_back(full_snapshot(sim));
    // A member not found in listed_seats_ is put forward as an Observer.
    auto listed = listed_seats_.find(from);
    const Role role =
        admitted_role(authority_, from, hello.role,
                      listed == listed_seats_.end() ? Role::Observer : listed->second);
    for (const ControlRequest& a : admit_member(authority_, from, role)) out.emplace_back(a);
    return out;
  }
  if (from != 0) return Packets{};
  auto maps = match_profiles(profile_, hello.profile, hello.version, hello.names);
  // A failed match leaves the previous maps and different_aircraft_ as they were.
  if (!maps) return fail(maps.error());
  maps_ = std::move(maps).value();
  different_aircraft_ = false;
  return Packets{};
}

}  // namespace tarnel::crew
