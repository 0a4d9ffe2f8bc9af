/*
 * Builds a station's engine, hands the controls over, applies writes to the simulator, turns crew
 * actions into packets and reports status. The authority state names the holder; authority_tick
 * compares it with was_holder_, runs take_over on a gain and clears the follower state on a loss,
 * and run_frame does the role's normal work only when nothing changed. Vectors here are indexed by
 * local variable number while packets carry the host's numbering, so to_peer and to_local stand at
 * each crossing. Packets made outside a role's frame wait in holder_queue_ or follower_queue_.
 */
#include "crew_core/engine/engine.h"

#include <cstdio>
#include <cstdlib>

#include "crew_core/authority/epoch.h"
#include "crew_core/common/angles.h"
#include "crew_core/expr/sim_action.h"

namespace tarnel::crew {

namespace {

// A variable with none of the three has no way to be written; the constructor keeps it out of
// writable_, so it never enters a snapshot.
bool is_writable(const ProfileVar& v) {
  return v.set || v.step || v.map;
}

// A transform that wraps to a full circle marks the value as an angle, so that 359 and 1 count as
// 2 apart.
bool is_angle(const ProfileVar& v) {
  return v.transform && v.transform->find("wrap360") != std::string::npos;
}

SimError not_shared(VarIndex peer) {
  return SimError::other("variable index " + std::to_string(peer) + " is not shared");
}

}  // namespace

// The limits are checked before the constructor runs, since it relies on them: it packs the id
// into the epoch and narrows positions to VarIndex.
Result<Engine, std::string> Engine::create(MemberId me, Role seat, Profile profile) {
  if (me > kMaxMemberId) {
    return fail("member id " + std::to_string(me) + " is too large for a crew session");
  }
  // Both mismatches are refused: member 0 as Copilot, and member 3 as Host.
  if ((seat == Role::Host) != (me == 0)) {
    return fail(std::string("the host station is member 0 and the only one in the Host seat"));
  }
  if (profile.vars.size() > kMaxVarIndexCount) {
    return fail(std::string("the profile has more variables than a crew session can number"));
  }
  return Engine(me, seat, std::move(profile));
}

// The argument is moved into profile_ first, so the body must read profile_ and not the emptied
// parameter.
Engine::Engine(MemberId me, Role seat, Profile profile) : profile_(std::move(profile)), me_(me) {
  authority_.me = me;
  if (seat == Role::Host) {
    authority_.members = {{me, Role::Host}};
    authority_.holder = me;
    // The host begins as holder; with this already true, the first authority_tick sees no change
    // and does not run take_over.
    was_holder_ = true;
    tenure_ = 1;
    // Matching the host's profile against its own names gives it maps from the start, so it uses
    // the same translation path as the other stations.
    auto self = match_profiles(profile_, profile_.name, profile_.version, [&] {
      std::vector<std::string> names;
      names.reserve(profile_.vars.size());
      for (const ProfileVar& v : profile_.vars) names.push_back(v.get);
      return names;
    }());
    if (!self) {
      std::fputs("a profile matches itself\n", stderr);
      std::abort();
    }
    maps_ = std::move(self).value();
  } else {
    // Until told otherwise, a joining station takes the host as holder. It has no maps yet, so
    // to_peer and to_local return nothing and no variable can be exchanged.
    authority_.members = {{0, Role::Host}, {me, seat}};
    authority_.holder = 0;
    was_holder_ = false;
    tenure_ = 0;
    resync_watchdog_ = 0;
  }
  epoch_ = make_epoch(me_, tenure_);
  seen_holder_ = authority_.holder;

  const std::size_t n = profile_.vars.size();
  holders_.resize(n);
  holder_steps_.resize(n);
  followers_.resize(n);
  // Position in the profile is the local index, shared by holders_, holder_steps_ and followers_.
  // Walking upward also keeps each writable_ list ascending.
  for (std::size_t i = 0; i < n; ++i) {
    const ProfileVar& v = profile_.vars[i];
    followers_[i].angle = is_angle(v);
    if (is_writable(v))
      writable_[static_cast<std::size_t>(v.var_class)].push_back(static_cast<VarIndex>(i));
  }
}

// ---- numbering -------------------------------------------------------------

std::optional<VarIndex> Engine::to_peer(VarIndex local) const {
  if (!maps_) return std::nullopt;
  return local_to_peer_index(&*maps_, local);
}

std::optional<VarIndex> Engine::to_local(VarIndex peer) const {
  if (!maps_) return std::nullopt;
  return peer_to_local_index(&*maps_, profile_.vars.size(), peer);
}

// The error quotes the number as it came in the packet, because no local one exists for it.
Result<VarIndex, SimError> Engine::local_var_index(VarIndex peer) const {
  auto local = to_local(peer);
  if (!local) return fail(not_shared(peer));
  return *local;
}

std::uint32_t Engine::wire_version() const {
  return maps_ ? maps_->version : profile_.version;
}

// For an angle the short way round is taken: 10 against 350 gives -340, which becomes 20. Other
// variables keep the plain difference.
double Engine::difference(VarIndex i, double a, double b) const {
  const double d = a - b;
  return followers_[i].angle ? wrap180(d) : d;
}

// ---- simulator access ------------------------------------------------------

std::optional<double> Engine::read_var(SimInterface& sim, VarIndex i) {
  HolderVar& h = holders_[i];
  if (h.unavailable) return std::nullopt;
  const ProfileVar& v = profile_.vars[i];
  auto r = sim.read(v.get, v.units);
  if (!r) {
    // Unavailable is remembered, and later calls return before asking the simulator. Other errors
    // leave the flag alone, so the next call tries again.
    if (r.error().kind == SimError::Kind::Unavailable) h.unavailable = true;
    return std::nullopt;
  }
  return *r;
}

// An event may have separate code in set; without it the read name itself is the code. A value
// placeholder is filled with 1.
Result<void, SimError> Engine::fire_event(SimInterface& sim, VarIndex local) {
  const ProfileVar& v = profile_.vars[local];
  const std::string& code = v.set ? *v.set : v.get;
  return sim.execute(substitute_value(code, 1.0));
}

// Runs a write on the holder's simulator. The index is in the host's numbering, even when the
// request is the holder's own, and an unknown one fails before the simulator is touched.
Result<void, SimError> Engine::apply_write_request(SimInterface& sim, const WriteRequest& request) {
  switch (request.kind) {
    case WriteKind::Resync:
      // Only notes the wish; no snapshot is built here.
      snapshot_requested_ = true;
      return {};
    case WriteKind::FireEvent: {
      auto local = local_var_index(request.index);
      if (!local) return fail(local.error());
      auto r = fire_event(sim, *local);
      if (!r) return r;
      // The event is announced only after the simulator accepted it, so a failed one uses up no
      // counter value. The packet keeps the host's index, as the other stations expect that
      // numbering.
      if (profile_.vars[*local].var_class == VarClass::Event) {
        holder_queue_.emplace_back(EventFired{epoch_, event_counter_++, request.index});
      }
      return {};
    }
    case WriteKind::SetValue:
    case WriteKind::SetValueHolder: {
      auto local = local_var_index(request.index);
      if (!local) return fail(local.error());
      const ProfileVar& v = profile_.vars[*local];
      // The profile decides how a value is reached: a direct write, a piece of code, or stepping
      // toward a target.
      auto action = build_sim_write(v, request.value);
      if (!action) return fail(SimError::other(action.error().message()));
      if (auto* w = std::get_if<WriteAction>(&*action))
        return sim.write(w->name, w->units, w->value);
      if (auto* e = std::get_if<ExecuteAction>(&*action)) return sim.execute(e->code);
      // Nothing reaches the simulator here, so success means only that the target was stored. The
      // cleared reversals and direction keep the previous target's history from counting against
      // this one.
      if (auto* s = std::get_if<StepToAction>(&*action)) {
        StepState& step = holder_steps_[*local];
        step.target = s->target;
        step.reversals = 0;
        step.last_direction = 0;
      }
      return {};
    }
  }
  return {};
}

// Reads the writable State and Bulk variables afresh. Those not shared with the host or not
// readable now are left out, so a snapshot may be partial; Controls are not part of it.
Snapshot Engine::full_snapshot(SimInterface& sim) {
  Snapshot snap{epoch_, sequence_, wire_version(), {}, {}};
  for (VarClass c : {VarClass::State, VarClass::Bulk}) {
    for (VarIndex i : writable_[static_cast<std::size_t>(c)]) {
      auto peer = to_peer(i);
      if (!peer) continue;
      auto value = read_var(sim, i);
      if (!value) continue;
      // Records the value being sent as the last known one.
      holders_[i].last = *value;
      (c == VarClass::State ? snap.state : snap.bulk).push_back({*peer, *value});
    }
  }
  return snap;
}

// ---- authority ---------------------------------------------------------------

bool Engine::authority_tick(SimInterface& sim, std::uint64_t now) {
  // The holder can change while this station stays a follower: when member 1 hands over to member
  // 2, member 3 drops its weather here, then returns false below.
  if (authority_.holder != seen_holder_) {
    // Another holder: its weather has not been seen yet.
    seen_holder_ = authority_.holder;
    weather_.reset();
  }
  const bool holding = is_holder();
  if (holding == was_holder_) return false;
  // Stored before the hand-over work, so that a second call with the same holder does nothing.
  was_holder_ = holding;
  sim.set_following(!holding);
  if (holding) {
    take_over(sim, now);
  } else {
    // The follower state kept until now dates from before this station's own tenure. The watchdog
    // starts at the present time, so the wait for the new holder is measured from the hand-over.
    reset_follower();
    weather_.forget_result();
    clock_drift_.reset();
    resync_watchdog_ = now;
    last_resync_.reset();
  }
  return true;
}

// Makes this station the holder. It relies on the buffer, the latest sample and the follower
// targets still being filled, which holds because reset_follower runs on losing the controls, not
// on gaining them.
void Engine::take_over(SimInterface& sim, std::uint64_t now) {
  // The aircraft continues from where the previous holder left it.
  std::optional<PhysicsSample> from = buffer_.interpolate(now);
  // With nothing to interpolate, the last sample received is used; without that either, the
  // aircraft stays where the simulator has it.
  if (!from) from = latest_sample_;
  if (from) write_physics(sim, *from);

  // The new epoch must exist before the snapshot below, which carries it. For member 2 the first
  // tenure gives 2 * 65536 + 1 = 131073.
  ++tenure_;
  epoch_ = make_epoch(me_, tenure_);

  // Controls are read as a baseline and marked quiet, so that taking over does not by itself send
  // them out.
  for (VarIndex i : writable_[static_cast<std::size_t>(VarClass::Controls)]) {
    if (auto value = read_var(sim, i)) {
      holders_[i].last = *value;
      holders_[i].quiet = true;
    }
  }
  Snapshot snap{epoch_, sequence_, wire_version(), {}, {}};
  for (VarClass c : {VarClass::State, VarClass::Bulk}) {
    for (VarIndex i : writable_[static_cast<std::size_t>(c)]) {
      auto peer = to_peer(i);
      if (!peer) continue;
      auto value = read_var(sim, i);
      if (!value) continue;
      // With 90 read here and 120 still the target, last becomes 90 while the snapshot shares 120.
      holders_[i].last = *value;
      // A value still on its way to this cockpit is the session's value.
      const double shared = followers_[i].target.value_or(*value);
      (c == VarClass::State ? snap.state : snap.bulk).push_back({*peer, shared});
    }
  }
  holder_queue_.emplace_back(std::move(snap));
  // The snapshot just queued also answers any resync asked for earlier.
  snapshot_requested_ = false;
  last_snapshot_ = now;
  resync_watchdog_.reset();
}

// Forgets what was learned from earlier holders: targets, events seen, epoch, sequence numbers and
// samples. Follower packets not yet sent are dropped too.
void Engine::reset_follower() {
  for (FollowerVar& f : followers_) f.reset();
  event_ring_.clear();
  adopted_epoch_.reset();
  last_physics_seq_.reset();
  last_controls_seq_.reset();
  latest_sample_.reset();
  // Another holder's samples run on another clock.
  buffer_.clear();
  synced_ = false;
  follower_queue_.clear();
}

Packets Engine::run_frame(SimInterface& sim, std::uint64_t now) {
  // The frame of a hand-over sends nothing; the snapshot from take_over stays in holder_queue_.
  if (authority_tick(sim, now)) return {};
  return engine_frame(sim, now);
}

Packets Engine::engine_frame(SimInterface& sim, std::uint64_t now) {
  Packets out;
  if (is_holder()) {
    holder_frame(sim, now, out);
  } else {
    follower_frame(sim, now, out);
  }
  return out;
}

// ---- crew actions --------------------------------------------------------------

Packet Engine::hello_packet() const {
  // Names are listed in local index order. A station missing from its own member list presents
  // itself as an observer, the lowest seat.
  Hello h{profile_.name, profile_.version, authority_.role_of(me_).value_or(Role::Observer), {}};
  h.names.reserve(profile_.vars.size());
  for (const ProfileVar& v : profile_.vars) h.names.push_back(v.get);
  return h;
}

// This changes authority_ directly, but a resulting change of holder takes effect only at the next
// authority_tick. Announcements are dropped off the host, since the host alone makes them.
Result<Packets, CrewError> Engine::request_controls(const ControlRequest& request) {
  auto announcements = controls_request(authority_, me_, request);
  if (!announcements) return fail(Denied{announcements.error()});
  Packets out{Packet(request)};
  if (is_host()) {
    for (const ControlRequest& a : *announcements) out.emplace_back(a);
  }
  return out;
}

Result<Packets, CrewError> Engine::accept_controls() {
  const ControlRequest accept = ControlRequest::accept(authority_.holder);
  if (is_host()) return request_controls(accept);
  // Changing the real state here would let the next authority_tick take the controls before the
  // host has confirmed the transfer.
  Authority copy = authority_;
  auto checked = controls_request(copy, me_, accept);
  if (!checked) return fail(Denied{checked.error()});
  return Packets{Packet(accept)};
}

Packets Engine::request_resync() const {
  if (is_holder()) return {};
  return Packets{Packet(WriteRequest::resync())};
}

Result<Packets, CrewError> Engine::request_write(SimInterface& sim, std::uint64_t /*now*/,
                                                 const WriteRequest& request) {
  // The checks run from permission to range to class; the range check must precede the class
  // check, which indexes the profile.
  if (!may_write(authority_, me_, request.kind)) return fail(SeatForbidden{});
  if (request.has_index() && request.index >= profile_.vars.size()) {
    return fail(SimError::other("variable index " + std::to_string(request.index) +
                                " is not in this aircraft"));
  }
  // Only an event is fired: any other variable has no code to run, and the holder would
  // run its read name as code and fail there, far from the pilot who asked.
  if (request.kind == WriteKind::FireEvent &&
      profile_.vars[request.index].var_class != VarClass::Event) {
    return fail(NotAnEvent{profile_.vars[request.index].get});
  }
  if (is_holder()) {
    // The holder's numbering is the host's only on the host; a write of its
    // own goes through the same path as a peer's, in peer terms.
    WriteRequest own = request;
    // If local 7 is the host's 4, the request becomes 4 here and apply_write_request turns it back
    // into 7. A variable the host does not share is therefore refused even for the holder.
    if (request.has_index()) {
      auto peer = to_peer(request.index);
      if (!peer) return fail(not_shared(request.index));
      own.index = *peer;
    }
    auto applied = apply_write_request(sim, own);
    if (!applied) return fail(applied.error());
    return Packets{};
  }
  WriteRequest out = request;
  if (request.has_index()) {
    auto peer = to_peer(request.index);
    if (!peer) return fail(not_shared(request.index));
    out.index = *peer;
  }
  follower_queue_.emplace_back(out);
  // Packets queued earlier leave first, with this one last. The clear gives the moved-from vector
  // a known empty state.
  Packets queued = std::move(follower_queue_);
  follower_queue_.clear();
  return queued;
}

Packets Engine::remove_member(MemberId member) {
  if (!is_host()) return {};
  return control_packets(remove_from_authority(authority_, member));
}

void Engine::set_listed_seat(MemberId member, Role seat) {
  listed_seats_[member] = seat;
}

// ---- status ----------------------------------------------------------------------

EngineStatus Engine::engine_status() const {
  EngineStatus s;
  s.session.me = me_;
  s.session.authority = authority_.holder;
  for (const auto& [id, role] : authority_.members) s.session.seats.emplace_back(id, role);
  s.session.pending_offer = authority_.pending_offer;
  s.session.pending_request = authority_.pending_request;
  s.i_am_authority = is_holder();
  if (s.i_am_authority) {
    s.synced = true;
  } else {
    s.synced = synced_;
    // Only a follower reports attention. The tests run from worst to mildest, so a variable that
    // is both unavailable and desynced shows as Unavailable; one with no target, or with nothing
    // in progress, is left out.
    for (std::size_t i = 0; i < followers_.size(); ++i) {
      const FollowerVar& f = followers_[i];
      Health h;
      if (f.unavailable) {
        h.kind = Health::Kind::Unavailable;
      } else if (f.desynced) {
        h.kind = Health::Kind::Desynced;
      } else if (!f.target) {
        continue;
      } else if (f.tries > 0 && f.recheck) {
        h = {Health::Kind::Converging, f.tries};
      } else if (f.knob.reversals > 0) {
        h = {Health::Kind::Converging, f.knob.reversals};
      } else {
        continue;
      }
      s.attention.push_back({static_cast<VarIndex>(i), profile_.vars[i].get, h});
    }
  }
  s.snapped = buffer_.snapped();
  // These flags are set by read_var, so they show what this station's own simulator lacks,
  // whichever role it has now.
  for (std::size_t i = 0; i < holders_.size(); ++i) {
    if (holders_[i].unavailable) s.unavailable.push_back(profile_.vars[i].get);
  }
  s.unavailable.insert(s.unavailable.end(), unavailable_physics_.begin(),
                       unavailable_physics_.end());
  s.wx = weather_.result();
  s.zulu_drift_secs = clock_drift_;
  s.link = {rx_packets_, tx_packets_, last_rx_};
  return s;
}

}  // namespace tarnel::crew
