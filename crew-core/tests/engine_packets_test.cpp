// One engine at a time, fed packets by hand.
#include <gtest/gtest.h>

#include <algorithm>

#include "crew_core/authority/epoch.h"
#include "crew_core/engine/null_sim.h"
#include "crew_core/profile/loader.h"
#include "crew_harness.h"

namespace tarnel::crew {
namespace {

using testing::bind_test_aircraft;
using testing::FakeSim;
using testing::test_profile;

// Positions in the table of test_profile(). kPanel is the last entry, so a host table without its
// final variable lacks exactly this one.
constexpr VarIndex kNav = 0, kGear = 1, kEvent = 4, kPanel = 7;

// EXPECT is used because the ASSERT macros can stand only in functions that return void.
Engine make(MemberId me, Role seat, Profile p = test_profile()) {
  auto e = Engine::create(me, seat, std::move(p));
  EXPECT_TRUE(e.ok());
  return std::move(e).value();
}

// A copilot that has had the host's Hello and the first snapshot of epoch 1.
struct Follower {
  FakeSim sim;
  Engine engine = make(1, Role::Copilot);

  // The Hello must come before the snapshot, since it tells the follower which variable each of
  // the host's indices means. The host engine is needed just to build that packet.
  Follower() {
    bind_test_aircraft(sim);
    const Engine host = make(0, Role::Host);
    EXPECT_TRUE(engine.handle_packet(0, sim, 0, host.hello_packet()).ok());
    EXPECT_TRUE(handle(Snapshot{1, 0, 1, {}, {}}).ok());
  }
  // Delivers a packet as if it came from member 0; `now` is the follower's own clock.
  Result<Packets, CrewError> handle(Packet p, std::uint64_t now = 10) {
    return engine.handle_packet(0, sim, now, p);
  }
  // `time` is the sender's clock and may be far from the `now` at which the packet is delivered.
  // The fixed latitude lets a test recognise whose sample was written.
  Physics physics(std::uint32_t epoch, std::uint32_t seq, std::uint64_t time) {
    PhysicsSample s;
    s.time = time;
    s.latitude = 10;
    return Physics{epoch, seq, s};
  }
};

TEST(crew_engine, MemberIdsBeyondTheEpochsReachAreRefused) {
  // Number and seat must agree: 0 belongs to the host and no other number may be Host, so both
  // mixed pairs fail although the numbers are in range.
  EXPECT_TRUE(Engine::create(kMaxMemberId, Role::Copilot, test_profile()).ok());
  EXPECT_FALSE(Engine::create(kMaxMemberId + 1, Role::Copilot, test_profile()).ok());
  EXPECT_FALSE(Engine::create(3, Role::Host, test_profile()).ok());
  EXPECT_FALSE(Engine::create(0, Role::Copilot, test_profile()).ok());

  // Members 1 and 65,537 would share an epoch; the host admits no such id.
  Engine host = make(0, Role::Host);
  FakeSim sim;
  const Engine member = make(1, Role::Copilot);
  // The Hello itself was built by a valid member 1; the sender number passed beside it is what
  // gets refused.
  auto r = host.handle_packet(65537, sim, 0, member.hello_packet());
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(host.authority().is_member(65537));
}

TEST(crew_engine, InitialState) {
  const Engine host = make(0, Role::Host);
  EXPECT_TRUE(host.is_holder());
  EXPECT_EQ(host.epoch(), 1u);
  const Engine member = make(3, Role::Observer);
  EXPECT_FALSE(member.is_holder());
  // A member starts with a counter of 0 under its own id, here 3 * 65536 = 196608, while the host
  // starts at 1. It lists member 0 as host before any packet has arrived.
  EXPECT_EQ(member.epoch(), make_epoch(3, 0));
  EXPECT_EQ(member.authority().role_of(0), Role::Host);
  EXPECT_FALSE(member.maps());
}

TEST(crew_engine, OnlyNewerSequencesOfTheAdoptedEpochPass) {
  Follower f;
  struct Step {
    std::uint32_t epoch;
    std::uint32_t seq;
    bool taken;
  };
  // A jump of exactly half the 32-bit range does not count as newer. The last entry also shows
  // that a refused packet leaves no trace: had {2, 6} been recorded, {1, 6} would look like a
  // repeat.
  const Step steps[] = {
      {1, 5, true},
      {1, 5, false},                // the same sequence again
      {1, 5 + 0x80000000u, false},  // 2^31 ahead
      {1, 0xFFFFFFFFu, false},      // behind
      {2, 6, false},                // another epoch before its snapshot
      {1, 6, true},
  };
  for (const Step& s : steps) {
    // Controls are written as they come, so each one taken is one write.
    const std::size_t before = f.sim.writes_to("A:GEAR HANDLE POSITION");
    // A packet that is dropped for its epoch or sequence still returns ok, so the number of writes
    // is what tells taken from dropped.
    ASSERT_TRUE(f.handle(Controls{s.epoch, s.seq, 0, {{kGear, 1}}}).ok());
    EXPECT_EQ(f.sim.writes_to("A:GEAR HANDLE POSITION"), before + (s.taken ? 1 : 0))
        << "epoch " << s.epoch << " sequence " << s.seq;
  }
  // Wrap-around: after 4294967295 comes 0.
  Follower w;
  ASSERT_TRUE(w.handle(w.physics(1, 0xFFFFFFFFu, 100), 100).ok());
  ASSERT_TRUE(w.handle(w.physics(1, 0, 150), 150).ok());
  // Clearing the list leaves just the writes of the next frame to count.
  w.sim.writes.clear();
  w.engine.run_frame(w.sim, 300);
  EXPECT_EQ(w.sim.writes_to("A:PLANE LATITUDE"), 1u);

  // A state value of another epoch is dropped; that epoch's snapshot resets
  // the follower and is taken.
  Follower e;
  ASSERT_TRUE(e.handle(StateValue{2, 1, kNav, 1}).ok());
  EXPECT_FALSE(e.engine.follower_var(kNav).target);
  ASSERT_TRUE(e.handle(Snapshot{2, 0, 1, {{kNav, 1}}, {}}).ok());
  EXPECT_EQ(e.engine.follower_var(kNav).target, 1.0);
  // Epoch 1 is now the foreign one, so a late value from the former holder cannot undo the new
  // holder's.
  ASSERT_TRUE(e.handle(StateValue{1, 1, kNav, 0}).ok());
  EXPECT_EQ(e.engine.follower_var(kNav).target, 1.0);
  // A snapshot of the adopted epoch updates values without a reset.
  ASSERT_TRUE(e.handle(StateValue{2, 1, kPanel, 1}).ok());
  // The panel value is missing from this snapshot. It would be lost in a reset, so its survival
  // shows that the values were merged.
  ASSERT_TRUE(e.handle(Snapshot{2, 0, 1, {{kNav, 0}}, {}}).ok());
  EXPECT_EQ(e.engine.follower_var(kPanel).target, 1.0);
  EXPECT_EQ(e.engine.follower_var(kNav).target, 0.0);
}

TEST(crew_engine, ANewHoldersSamplesAreTakenWhateverItsClock) {
  Follower f;
  // The first holder's sample times run from 90000 to 90150 and arrive from 100 to 250 on the
  // local clock.
  for (std::uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(f.handle(f.physics(1, i + 1, 90000 + i * 50), 100 + i * 50).ok());
  }
  // The controls pass to a station whose runtime started much later.
  ASSERT_TRUE(f.handle(Snapshot{make_epoch(2, 1), 0, 1, {}, {}}, 300).ok());
  // These times run from 500 to 650, far behind the 90150 already seen. They would look stale if
  // compared with the former holder's, so the snapshot of the new epoch has to start the timing
  // afresh.
  for (std::uint32_t i = 0; i < 4; ++i) {
    Physics p = f.physics(make_epoch(2, 1), i + 1, 500 + i * 50);
    // Latitude 20 marks the new holder's samples, as the former holder sent 10.
    p.sample.latitude = 20;
    ASSERT_TRUE(f.handle(p, 320 + i * 50).ok());
  }
  f.sim.writes.clear();
  f.engine.run_frame(f.sim, 500);
  ASSERT_EQ(f.sim.writes_to("A:PLANE LATITUDE"), 1u);
  EXPECT_EQ(f.sim.value("A:PLANE LATITUDE"), 20);
}

TEST(crew_engine, EventsFireOncePerNumberWithinTheLast256) {
  Follower f;
  // That is 257 different numbers, one more than are remembered: when 256 comes in, 0 goes out and
  // 1 to 256 stay.
  for (std::uint64_t n = 0; n < 257; ++n) ASSERT_TRUE(f.handle(EventFired{1, n, kEvent}).ok());
  EXPECT_EQ(f.sim.executes.size(), 257u);
  ASSERT_TRUE(f.handle(EventFired{1, 256, kEvent}).ok());  // a repeat
  EXPECT_EQ(f.sim.executes.size(), 257u);
  ASSERT_TRUE(f.handle(EventFired{1, 0, kEvent}).ok());  // pushed out: fires again
  EXPECT_EQ(f.sim.executes.size(), 258u);
  EXPECT_EQ(f.sim.executes.back().name, "1 (>K:CDU_L1)");
}

TEST(crew_engine, IndexedValuesWaitForTheHostsHelloAndStopForAnotherAircraft) {
  FakeSim sim;
  bind_test_aircraft(sim);
  Engine m = make(1, Role::Copilot);
  // Before the Hello: the host's indices mean nothing yet.
  ASSERT_TRUE(m.handle_packet(0, sim, 0, Snapshot{1, 0, 1, {{kNav, 1}}, {}}).ok());
  ASSERT_TRUE(m.handle_packet(0, sim, 0, Controls{1, 1, 0, {{kGear, 1}}}).ok());
  // Early packets are not errors. They return ok, but nothing from them is kept or written.
  EXPECT_FALSE(m.synced());
  EXPECT_FALSE(m.follower_var(kNav).target);
  EXPECT_EQ(sim.writes_to("A:GEAR HANDLE POSITION"), 0u);

  // The host flies another aircraft: refused, and nothing is shared after.
  const Engine other = make(0, Role::Host, test_profile("otherjet"));
  // The refusal has to last: the same two packets as before are sent again below and must still
  // have no effect.
  auto r = m.handle_packet(0, sim, 0, other.hello_packet());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(crew_error_message(r.error()),
            "crew member is flying otherjet, this session is testjet");
  ASSERT_TRUE(m.handle_packet(0, sim, 0, Snapshot{1, 0, 1, {{kNav, 1}}, {}}).ok());
  ASSERT_TRUE(m.handle_packet(0, sim, 0, Controls{1, 1, 0, {{kGear, 1}}}).ok());
  EXPECT_FALSE(m.follower_var(kNav).target);
  EXPECT_EQ(sim.writes_to("A:GEAR HANDLE POSITION"), 0u);
  // The station's own requests fail as well, because no variable is shared with this host.
  auto write = m.request_write(sim, 0, WriteRequest::set_value(kNav, 1));
  EXPECT_FALSE(write.ok());

  // A host with a shorter table: values land by name, not by position.
  Profile shorter = test_profile();
  // Erasing the first entry moves the others down by one, so the host's 0 is this follower's 1.
  shorter.vars.erase(shorter.vars.begin());  // no nav lights; gear is its 0
  const Engine host = make(0, Role::Host, shorter);
  Engine m2 = make(1, Role::Copilot);
  FakeSim sim2;
  ASSERT_TRUE(m2.handle_packet(0, sim2, 0, host.hello_packet()).ok());
  // By position this would switch the nav lights. The Hello alone is enough for these controls of
  // epoch 1 to pass; no snapshot comes first.
  ASSERT_TRUE(m2.handle_packet(0, sim2, 0, Controls{1, 1, 0, {{0, 1}}}).ok());
  EXPECT_EQ(sim2.writes_to("A:GEAR HANDLE POSITION"), 1u);
  EXPECT_EQ(sim2.writes_to("K:NAV_LIGHTS_SET"), 0u);
}

TEST(crew_engine, RelaysAreTakenOnlyFromTheHostAndNeverNested) {
  Follower f;
  // The Hello and the snapshot from the constructor are already counted, so the check below is
  // relative to this number.
  const std::uint64_t before = f.engine.engine_status().link.rx_packets;
  const Packet inner = StateValue{1, 1, kNav, 1};
  ASSERT_TRUE(f.engine.handle_packet(2, f.sim, 10, Relay(3, inner)).ok());  // not from 0
  ASSERT_TRUE(f.handle(Relay(0, Relay(3, inner))).ok());                    // nested
  EXPECT_FALSE(f.engine.follower_var(kNav).target);
  ASSERT_TRUE(f.handle(Relay(3, inner)).ok());
  EXPECT_EQ(f.engine.follower_var(kNav).target, 1.0);
  EXPECT_EQ(f.engine.engine_status().link.rx_packets, before + 4);  // the relay counts twice

  // Someone else's request that this copy refuses is not this station's error.
  EXPECT_TRUE(f.handle(Relay(3, Packet(ControlRequest::request()))).ok());
  // Nothing is offered, so the accept is refused. Sent by the host directly it comes back as an
  // error, whereas a refusal inside a relay is passed over.
  EXPECT_FALSE(f.handle(ControlRequest::accept(0)).ok());  // the host's own packet is

  Engine host = make(0, Role::Host);
  FakeSim hs;
  // Relays flow from the host outward. One that reaches the host is dropped without an error, and
  // the take inside it moves nothing.
  ASSERT_TRUE(host.handle_packet(1, hs, 0, Relay(3, Packet(ControlRequest::take()))).ok());
  EXPECT_TRUE(host.is_holder());
}

TEST(crew_engine, WriteRequestsFollowSeatAndHolder) {
  Engine host = make(0, Role::Host);
  FakeSim hs;
  bind_test_aircraft(hs);
  const Engine m1 = make(1, Role::Copilot);
  const Engine m2 = make(2, Role::Observer);
  // Seats are listed before the Hellos arrive, because the listed seat limits the role a station
  // is admitted with.
  host.set_listed_seat(1, Role::Copilot);
  host.set_listed_seat(2, Role::Observer);
  ASSERT_TRUE(host.handle_packet(1, hs, 0, m1.hello_packet()).ok());
  ASSERT_TRUE(host.handle_packet(2, hs, 0, m2.hello_packet()).ok());

  EXPECT_TRUE(host.handle_packet(2, hs, 0, WriteRequest::resync()).ok());
  auto observer = host.handle_packet(2, hs, 0, WriteRequest::set_value(kNav, 1));
  EXPECT_EQ(observer.error(), CrewError(SeatForbidden{}));
  // Copilot 1 has the seat but not the controls. The plain set_value from the same member passes
  // below, so the two kinds of write are checked against different rules.
  auto not_holder = host.handle_packet(1, hs, 0, WriteRequest::set_value_holder(kNav, 1));
  EXPECT_EQ(not_holder.error(), CrewError(SeatForbidden{}));
  ASSERT_TRUE(host.handle_packet(1, hs, 0, WriteRequest::set_value(kNav, 1)).ok());
  EXPECT_EQ(hs.value("A:LIGHT NAV"), 1);

  FakeSim ms;
  Engine follower = make(1, Role::Copilot);
  // A resync is open to any member, but it must be sent to the holder; a follower that receives
  // one answers NotHolder.
  auto refused = follower.handle_packet(0, ms, 0, WriteRequest::resync());
  EXPECT_EQ(refused.error(), CrewError(NotHolder{}));
}

TEST(crew_engine, WriteFailuresAreReportedNotSwallowed) {
  Engine host = make(0, Role::Host);
  FakeSim sim;
  bind_test_aircraft(sim);
  sim.unavailable.insert("K:NAV_LIGHTS_SET");
  // The failure names the variable that is written, K:NAV_LIGHTS_SET, not the A: variable that is
  // read for the value.
  auto unavailable = host.request_write(sim, 0, WriteRequest::set_value(kNav, 1));
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error(), CrewError(SimError::unavailable("K:NAV_LIGHTS_SET")));
  // The table has eight entries, so 500 must be refused before it is used as a position.
  auto out_of_range = host.request_write(sim, 0, WriteRequest::set_value(500, 1));
  EXPECT_FALSE(out_of_range.ok());
  ASSERT_TRUE(host.request_write(sim, 0, WriteRequest::set_value(kPanel, 1)).ok());
  EXPECT_EQ(sim.value("A:PANEL LIGHTS"), 1);  // applied at once
  ASSERT_TRUE(host.request_write(sim, 0, WriteRequest::fire_event(kEvent)).ok());
  // The event is announced by the next frame, so the packet is looked for here and not in the
  // result of request_write.
  const Packets frame = host.run_frame(sim, 0);
  EXPECT_TRUE(std::any_of(frame.begin(), frame.end(),
                          [](const Packet& p) { return p.get_if<EventFired>() != nullptr; }));

  // A follower refuses what the host's numbering cannot carry.
  Profile shorter = test_profile();
  // The host's table now ends at index 6, so this follower's 7 has no number there.
  shorter.vars.pop_back();  // no panel lights on the host
  const Engine h2 = make(0, Role::Host, shorter);
  Engine m = make(1, Role::Copilot);
  FakeSim ms;
  ASSERT_TRUE(m.handle_packet(0, ms, 0, h2.hello_packet()).ok());
  auto unshared = m.request_write(ms, 0, WriteRequest::set_value(kPanel, 1));
  ASSERT_FALSE(unshared.ok());
  EXPECT_EQ(crew_error_message(unshared.error()),
            "simulator error: variable index 7 is not shared");
  auto shared = m.request_write(ms, 0, WriteRequest::set_value(kNav, 1));
  ASSERT_TRUE(shared.ok());
  // A follower does not decide the value itself: it returns the request as a packet for the
  // holder. Nav lights are 0 in both tables, so the index comes out unchanged.
  ASSERT_EQ(shared->size(), 1u);
  EXPECT_EQ((*shared)[0], Packet(WriteRequest::set_value(kNav, 1)));
  // Only an event is fired, on the holder as on a follower; a follower sends nothing for
  // any other variable (a physics, controls, state or bulk one).
  const std::size_t executed = sim.executes.size();
  for (VarIndex not_event : {VarIndex{0}, VarIndex{1}, VarIndex{2}}) {
    for (Engine* station : {&host, &m}) {
      // Each station must work on its own simulator, or the count of executes checked after the
      // loop would mix the two.
      FakeSim& s = station == &host ? sim : ms;
      auto fired = station->request_write(s, 0, WriteRequest::fire_event(not_event));
      ASSERT_FALSE(fired.ok()) << not_event;
      EXPECT_EQ(fired.error(), CrewError(NotAnEvent{test_profile().vars[not_event].get}));
    }
  }
  // The host refused before running anything, so its simulator saw no new execute.
  EXPECT_EQ(sim.executes.size(), executed);
  auto fired = m.request_write(ms, 0, WriteRequest::fire_event(kEvent));
  ASSERT_TRUE(fired.ok());
  EXPECT_EQ(*fired, Packets{Packet(WriteRequest::fire_event(kEvent))});
  // Observers may not write at all.
  Engine obs = make(2, Role::Observer);
  // This observer has had no Hello, yet the answer is SeatForbidden: the seat is checked before
  // the question of what is shared.
  EXPECT_EQ(obs.request_write(ms, 0, WriteRequest::set_value(kNav, 1)).error(),
            CrewError(SeatForbidden{}));
}

TEST(crew_engine, HolderFrameRates) {
  Engine host = make(0, Role::Host);
  FakeSim sim;
  bind_test_aircraft(sim);
  std::map<PacketKind, std::vector<std::uint64_t>> sent;
  std::vector<std::uint32_t> state_sequences;
  // From 0 to 2000 in steps of 25 there are 81 frames, twice as fast as the quickest packets may
  // go out.
  for (std::uint64_t now = 0; now <= 2000; now += 25) {
    sim.values["A:LIGHT NAV"] = static_cast<double>(now);  // changes every frame
    for (const Packet& p : host.run_frame(sim, now)) {
      sent[p.kind()].push_back(now);
      if (const auto* s = p.get_if<StateValue>()) state_sequences.push_back(s->sequence);
      if (const auto* c = p.get_if<Controls>()) {
        ASSERT_EQ(c->values.size(), 1u);  // the gear, until it turns quiet
      }
    }
  }
  // Both ends count: 2000 / 50 + 1 = 41.
  EXPECT_EQ(sent[PacketKind::Physics].size(), 41u);  // every 50 ms
  // The gear never moves in this run, so these are repeats of an unchanged value, one each 500 ms.
  EXPECT_EQ(sent[PacketKind::Controls], (std::vector<std::uint64_t>{0, 500, 1000, 1500, 2000}));
  EXPECT_EQ(sent[PacketKind::Clock].size(), 3u);
  EXPECT_EQ(sent[PacketKind::Weather], std::vector<std::uint64_t>{0});  // every 5 s
  // The value changes in all 81 frames, yet the 50 ms limit lets 40 through. Numbers are given to
  // values sent, not to changes seen, so they run from 1 to 40.
  EXPECT_EQ(state_sequences.size(), 40u);                               // every 50 ms at most
  EXPECT_EQ(state_sequences.front(), 1u);
  EXPECT_EQ(state_sequences.back(), 40u);
}

TEST(crew_engine, AHolderThatCannotReadItsPositionSendsNoPhysics) {
  Engine host = make(0, Role::Host);
  FakeSim sim;
  bind_test_aircraft(sim);
  // One missing position variable holds back the whole sample; a partial one would place the
  // followers wrongly.
  sim.unavailable.insert("A:PLANE LATITUDE");
  for (std::uint64_t now = 0; now <= 500; now += 50) {
    for (const Packet& p : host.run_frame(sim, now)) EXPECT_NE(p.kind(), PacketKind::Physics);
  }
  sim.unavailable.clear();
  // A fresh engine on the same simulator does send physics, which ties the silence above to the
  // unreadable latitude and not to the setup.
  Engine ok = make(0, Role::Host);
  const Packets frame = ok.run_frame(sim, 0);
  EXPECT_TRUE(std::any_of(frame.begin(), frame.end(),
                          [](const Packet& p) { return p.kind() == PacketKind::Physics; }));
}

TEST(crew_engine, ClockPacketsSetTheFollowersClockAtTheMinute) {
  Follower f;
  f.sim.values["A:ZULU YEAR"] = 2025;
  f.sim.values["A:ZULU DAY OF YEAR"] = 1;
  f.sim.values["A:ZULU TIME"] = 30;
  ASSERT_TRUE(f.handle(Clock{ZuluTime{2024, 366, 86398}}, 100).ok());
  EXPECT_EQ(f.engine.engine_status().zulu_drift_secs, -32);
  // The drift is reported even though no set is made: the holder is at second 58 of its minute.
  EXPECT_EQ(f.sim.writes.size(), 0u);
  // The holder is now at second 2 and the local clock at 30, a drift of -28. That is beyond the 20
  // s allowed and early in the minute, so the clock is set.
  ASSERT_TRUE(f.handle(Clock{ZuluTime{2025, 1, 2}}, 1100).ok());
  EXPECT_EQ(f.sim.writes_to("K:ZULU_MINUTES_SET"), 1u);
  // A time that names no moment is not applied.
  ASSERT_TRUE(f.handle(Clock{ZuluTime{2025, 400, 4000000000u}}, 5000).ok());
  EXPECT_EQ(f.sim.writes_to("K:ZULU_MINUTES_SET"), 1u);
  // A clock that cannot be read is reported.
  f.sim.unavailable.insert("A:ZULU TIME");
  // The packet itself is good; the failure comes from reading the local clock, which the drift
  // needs.
  EXPECT_FALSE(f.handle(Clock{ZuluTime{2025, 1, 2}}, 9000).ok());
}

TEST(crew_engine, ANewHolderStartsAFreshWeatherComparison) {
  Engine m = make(1, Role::Copilot);
  FakeSim sim;
  auto weather = [](std::uint64_t t) {
    return Weather{WeatherSample{t, 5, 90, 15, 1013, 9000, 0}};
  };
  // A comparison needs a local side too, so the follower's own weather variables are given values.
  for (const char* n :
       {"A:AMBIENT WIND VELOCITY", "A:AMBIENT WIND DIRECTION", "A:AMBIENT TEMPERATURE",
        "A:AMBIENT PRESSURE", "A:AMBIENT VISIBILITY", "A:AMBIENT PRECIP STATE"}) {
    sim.values[n] = 0;
  }
  ASSERT_TRUE(m.handle_packet(0, sim, 0, weather(0)).ok());
  // The packet only stores the holder's sample; the comparison runs in the frame.
  m.run_frame(sim, 0);
  ASSERT_TRUE(m.weather().result());
  EXPECT_EQ(m.weather().holder_queue_size(), 1u);
  // The host gives the controls to member 2.
  ASSERT_TRUE(m.handle_packet(0, sim, 100, ControlRequest::give(2)).ok());
  m.run_frame(sim, 150);  // noticed by the next tick
  // Local weather can still be read, but member 2 has sent none, so there is nothing to compare.
  // Keeping the old result would judge the new holder by the former one's weather.
  EXPECT_FALSE(m.weather().result());
  EXPECT_EQ(m.weather().holder_queue_size(), 0u);
}

TEST(crew_engine, StatusWithASimulatorThatKnowsNothing) {
  // The title matches no embedded profile, so the generic one is chosen.
  const Profile generic = select_profile("no such aircraft");
  Engine host = make(0, Role::Host, generic);
  NullSim sim;
  for (std::uint64_t now = 0; now <= 1000; now += 50) {
    for (const Packet& p : host.run_frame(sim, now)) {
      // No value, clock, weather or position can be read.
      EXPECT_TRUE(p.kind() == PacketKind::Snapshot) << static_cast<int>(p.kind());
    }
  }
  const EngineStatus s = host.engine_status();
  EXPECT_TRUE(s.i_am_authority);
  EXPECT_TRUE(s.synced);
  std::size_t writable = 0;
  // Counts the variables that can be written and belong to a class carrying values. Event
  // variables are left out, and the physics variables are added separately as kPhysicsVarCount.
  for (const ProfileVar& v : generic.vars) {
    writable += (v.set || v.step || v.map) &&
                (v.var_class == VarClass::Controls || v.var_class == VarClass::State ||
                 v.var_class == VarClass::Bulk);
  }
  ASSERT_EQ(s.unavailable.size(), writable + kPhysicsVarCount);
  // The physics names come after those of the table, so the last name is one of theirs.
  EXPECT_EQ(s.unavailable.back(), "A:GROUND VELOCITY");

  // A follower lists each variable a value arrived for.
  const auto state = std::find_if(
      generic.vars.begin(), generic.vars.end(),
      [](const ProfileVar& v) { return v.var_class == VarClass::State && v.set && !v.map; });
  // Stops here if the generic profile has no plain state variable, as the end iterator would give
  // a false index below.
  ASSERT_NE(state, generic.vars.end());
  const auto idx = static_cast<VarIndex>(state - generic.vars.begin());
  Engine m = make(1, Role::Copilot, generic);
  ASSERT_TRUE(m.handle_packet(0, sim, 0, host.hello_packet()).ok());
  ASSERT_TRUE(m.handle_packet(0, sim, 0, Snapshot{1, 0, 1, {{idx, 1}}, {}}).ok());
  const EngineStatus fs = m.engine_status();
  // One value arrived and could not be written, so one entry is listed, although many more
  // variables of the profile are unavailable. The station still counts as synced.
  ASSERT_EQ(fs.attention.size(), 1u);
  EXPECT_EQ(fs.attention[0].idx, idx);
  EXPECT_EQ(fs.attention[0].health.kind, Health::Kind::Unavailable);
  EXPECT_TRUE(fs.synced);
}

TEST(crew_engine, StatusJsonKeysInOrder) {
  EngineStatus s;
  s.session = {1, 0, {{0, Role::Host}, {1, Role::Copilot}}, 1, std::nullopt};
  s.synced = true;
  // The quotes in the name check the escaping. Converging carries its number of tries and becomes
  // an object, while Desynced has nothing to carry and becomes a bare string.
  s.attention = {{3, "L:A \"q\"", Health{Health::Kind::Converging, 2}},
                 {4, "B", Health{Health::Kind::Desynced, 0}}};
  s.unavailable = {"A:X"};
  s.wx = WxStatus{WxStatus::Kind::Mismatch, {WxItem::Wind, WxItem::Precip}};
  s.zulu_drift_secs = -32;
  s.link = {5, 7, 1234};
  // The whole text is compared, so a change in key order or spacing fails the test as a wrong
  // value would.
  EXPECT_EQ(engine_status_json(s),
            "{\"session\":{\"me\":1,\"authority\":0,\"seats\":[[0,\"Host\"],[1,\"Copilot\"]],"
            "\"pending_offer\":1,\"pending_request\":null},\"i_am_authority\":false,"
            "\"synced\":true,\"snapped\":false,\"attention\":[{\"idx\":3,\"name\":\"L:A "
            "\\\"q\\\"\",\"health\":{\"Converging\":{\"tries\":2}}},{\"idx\":4,\"name\":\"B\","
            "\"health\":\"Desynced\"}],\"unavailable\":[\"A:X\"],\"wx\":{\"Mismatch\":[\"Wind\","
            "\"Precip\"]},\"zulu_drift_secs\":-32,\"link\":{\"rx_packets\":5,\"tx_packets\":7,"
            "\"last_rx_ms\":1234}}");
  // Fields without a value are written as null and not left out, so a reader finds the same keys
  // each time.
  EngineStatus empty;
  EXPECT_NE(engine_status_json(empty).find("\"wx\":null,\"zulu_drift_secs\":null"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnel::crew
