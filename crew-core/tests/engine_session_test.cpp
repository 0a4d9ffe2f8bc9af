// Whole sessions: a host and its members, packets through the codec on every
// hop, each station on its own clock.
#include <gtest/gtest.h>

#include <cmath>

#include "crew_core/authority/epoch.h"
#include "crew_core/common/angles.h"
#include "crew_harness.h"

namespace tarnel::crew {
namespace {

using testing::CrewStar;
using testing::FakeSim;
using testing::test_profile;

constexpr VarIndex kHdg = 3, kStuck = 6;

TEST(crew_session, AJoinReachesSyncedAndValuesPropagate) {
  CrewStar star(test_profile());
  FakeSim& hs = star.host().sim;
  hs.values["A:LIGHT NAV"] = 1;
  hs.values["A:FUEL TANK LEFT"] = 1200;
  hs.values["A:FLAPS HANDLE INDEX"] = 2;
  star.run(200);
  auto& m = star.join(1, Role::Copilot, 7000, test_profile());
  star.run(500);

  EXPECT_TRUE(m.engine->synced());
  EXPECT_TRUE(m.engine->maps());
  EXPECT_EQ(m.engine->authority().role_of(1), Role::Copilot);
  EXPECT_EQ(star.host().engine->authority().role_of(1), Role::Copilot);
  EXPECT_EQ(m.sim.following, true);
  EXPECT_EQ(m.sim.value("A:LIGHT NAV"), 1);
  EXPECT_EQ(m.sim.value("A:FUEL TANK LEFT"), 1200);
  EXPECT_EQ(m.sim.value("A:FLAPS HANDLE INDEX"), 2);  // through the map's command

  // State, controls and bulk values after the join.
  star.drain();
  const std::uint64_t tx_before = star.host().engine->engine_status().link.tx_packets;
  const std::uint64_t rx_before = m.engine->engine_status().link.rx_packets;
  star.clear_log();
  hs.values["A:LIGHT NAV"] = 0;
  hs.values["A:GEAR HANDLE POSITION"] = 1;
  hs.values["A:FUEL TANK LEFT"] = 900;
  star.run(1200);
  star.drain();
  EXPECT_EQ(m.sim.value("A:LIGHT NAV"), 0);
  EXPECT_EQ(m.sim.value("A:GEAR HANDLE POSITION"), 1);
  EXPECT_EQ(m.sim.value("A:FUEL TANK LEFT"), 900);
  EXPECT_FALSE(m.error);
  EXPECT_FALSE(star.host().error);

  // The counters: every frame packet counted once, every handled packet once.
  const std::uint64_t sent = star.sent_log(0, 1).size();
  EXPECT_GT(sent, 20u);
  EXPECT_EQ(star.host().engine->engine_status().link.tx_packets - tx_before, sent);
  EXPECT_EQ(m.engine->engine_status().link.rx_packets - rx_before, sent);
}

TEST(crew_session, HandOverChangesHolderEpochAndSendsATakeoverSnapshot) {
  CrewStar star(test_profile());
  auto& m = star.join(1, Role::Copilot, 3000, test_profile());
  star.run(500);
  Engine& host = *star.host().engine;
  ASSERT_EQ(host.epoch(), make_epoch(0, 1));

  star.act(0, host.request_controls(ControlRequest::offer(1)));
  star.run(100);
  EXPECT_EQ(m.engine->authority().pending_offer, 1u);
  star.clear_log();
  star.act(1, m.engine->accept_controls());
  star.run(300);

  EXPECT_TRUE(m.engine->is_holder());
  EXPECT_EQ(host.authority().holder, 1u);
  EXPECT_EQ(m.engine->epoch(), make_epoch(1, 1));
  EXPECT_EQ(star.host().sim.following, true);
  EXPECT_EQ(m.sim.following, false);
  bool takeover_snapshot = false;
  for (const Packet& p : star.sent_log(1, 0)) {
    if (const Snapshot* s = p.get_if<Snapshot>()) takeover_snapshot |= s->epoch == make_epoch(1, 1);
  }
  EXPECT_TRUE(takeover_snapshot);
  // The gear read at the takeover is quiet: no Controls until it moves.
  for (const Packet& p : star.sent_log(1, 0)) EXPECT_NE(p.kind(), PacketKind::Controls);
  m.sim.values["A:GEAR HANDLE POSITION"] = 1;
  star.run(100);
  EXPECT_EQ(star.host().sim.value("A:GEAR HANDLE POSITION"), 1);
  // The host follows the new holder's values.
  m.sim.values["A:LIGHT NAV"] = 1;
  star.run(300);
  EXPECT_TRUE(host.synced());
  EXPECT_EQ(star.host().sim.value("A:LIGHT NAV"), 1);

  // The host takes the controls back with a new epoch of its own.
  star.act(0, host.request_controls(ControlRequest::take()));
  star.run(300);
  EXPECT_TRUE(host.is_holder());
  EXPECT_EQ(host.epoch(), make_epoch(0, 2));
  EXPECT_FALSE(m.engine->is_holder());
  EXPECT_TRUE(m.engine->synced());
  EXPECT_FALSE(m.error);
  EXPECT_FALSE(star.host().error);
}

TEST(crew_session, ThirdStationsSeeRelayedRequestsBeforeTheOutcomeAndNoOneElsesRefusal) {
  CrewStar star(test_profile());
  auto& b = star.join(1, Role::Copilot, 1000, test_profile());
  auto& c = star.join(2, Role::Observer, 2000, test_profile());
  star.run(500);
  Engine& host = *star.host().engine;

  // C, an observer, asks for the controls: refused on the host, relayed to no one.
  star.clear_log();
  star.act(2, c.engine->request_controls(ControlRequest::request()));
  EXPECT_TRUE(c.error);  // its own copy already refuses it
  c.error.reset();
  star.act(2, Result<Packets, CrewError>(Packets{Packet(ControlRequest::request())}));
  star.run(100);
  EXPECT_TRUE(star.host().error);  // the host shows the refusal
  for (const Packet& p : star.sent_log(0, 1)) EXPECT_NE(p.kind(), PacketKind::Relay);
  EXPECT_FALSE(b.error);

  // B accepts an offer: C applies the relayed Accept, then the host's Give.
  star.act(0, host.request_controls(ControlRequest::offer(1)));
  star.run(100);
  star.clear_log();
  star.act(1, b.engine->accept_controls());
  star.run(300);
  const auto to_c = star.sent_log(0, 2);
  std::size_t relay_at = to_c.size(), give_at = to_c.size();
  for (std::size_t i = 0; i < to_c.size(); ++i) {
    if (to_c[i].get_if<Relay>() && to_c[i].get_if<Relay>()->packet->get_if<ControlRequest>()) {
      relay_at = std::min(relay_at, i);
    }
    if (to_c[i].get_if<ControlRequest>()) give_at = std::min(give_at, i);
  }
  EXPECT_LT(relay_at, give_at);
  EXPECT_EQ(c.engine->authority().holder, 1u);
  EXPECT_FALSE(c.error);
  EXPECT_FALSE(b.error);

  // C follows B's aircraft through the host.
  b.sim.values["A:LIGHT NAV"] = 1;
  star.run(400);
  EXPECT_EQ(c.sim.value("A:LIGHT NAV"), 1);

  // D joins while B holds: the host has no snapshot to give, so D asks for
  // one and B's answer reaches it through the host.
  auto& d = star.join(3, Role::Observer, 0, test_profile());
  star.run(3000);
  EXPECT_TRUE(d.engine->synced());
  EXPECT_EQ(d.sim.value("A:LIGHT NAV"), 1);
  EXPECT_FALSE(d.error);
  EXPECT_FALSE(b.error);
}

TEST(crew_session, AStationJoinedAsObserverCannotClaimTheCopilotSeat) {
  CrewStar star(test_profile());
  star.host().engine->set_listed_seat(1, Role::Observer);
  auto made = Engine::create(1, Role::Copilot, test_profile());
  ASSERT_TRUE(made.ok());
  // A modified station asks for the copilot seat in its Hello.
  auto r = star.host().engine->handle_packet(1, star.host().sim, 0, made->hello_packet());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(star.host().engine->authority().role_of(1), Role::Observer);
  auto offer = star.host().engine->request_controls(ControlRequest::offer(1));
  ASSERT_FALSE(offer.ok());
  EXPECT_EQ(offer.error(), CrewError(Denied{DenyReason::ObserverCannotHold}));
}

TEST(crew_session, AMemberLeavingWhileHoldingGivesTheControlsBack) {
  CrewStar star(test_profile());
  auto& m = star.join(1, Role::Copilot, 0, test_profile());
  star.run(300);
  star.act(0, star.host().engine->request_controls(ControlRequest::give(1)));
  star.run(300);
  ASSERT_TRUE(m.engine->is_holder());
  star.leave(1);
  star.run(100);
  EXPECT_TRUE(star.host().engine->is_holder());
  EXPECT_FALSE(star.host().engine->authority().is_member(1));
}

TEST(crew_session, AFollowerAsksForAResyncEveryTwoSecondsUntilASnapshotArrives) {
  auto host = Engine::create(0, Role::Host, test_profile());
  auto member = Engine::create(1, Role::Copilot, test_profile());
  FakeSim sim;
  ASSERT_TRUE(member->handle_packet(0, sim, 0, host->hello_packet()).ok());
  std::vector<std::uint64_t> resyncs;
  for (std::uint64_t now = 0; now <= 6500; now += 50) {
    for (const Packet& p : member->run_frame(sim, now)) {
      if (p.get_if<WriteRequest>()) resyncs.push_back(now);
    }
  }
  EXPECT_EQ(resyncs, (std::vector<std::uint64_t>{2000, 4000, 6000}));

  // The holder answers, but sends at most one full snapshot a second.
  FakeSim hs;
  ASSERT_TRUE(host->handle_packet(1, hs, 0, member->hello_packet()).ok());
  std::vector<std::uint64_t> snapshots;
  for (std::uint64_t now = 0; now <= 3000; now += 50) {
    ASSERT_TRUE(host->handle_packet(1, hs, now, WriteRequest::resync()).ok());
    for (const Packet& p : host->run_frame(hs, now)) {
      if (p.get_if<Snapshot>()) snapshots.push_back(now);
    }
  }
  EXPECT_EQ(snapshots, (std::vector<std::uint64_t>{0, 1000, 2000, 3000}));
}

TEST(crew_session, AFollowerRetriesAStuckVariableThenGivesUp) {
  CrewStar star(test_profile());
  auto& m = star.join(1, Role::Copilot, 500, test_profile());
  m.sim.stuck.insert("A:STUCK SWITCH");
  star.run(500);
  star.host().sim.values["A:STUCK SWITCH"] = 1;
  bool saw_converging_two = false;
  for (int i = 0; i < 80; ++i) {
    star.run(50);
    for (const AttentionEntry& e : m.engine->engine_status().attention) {
      if (e.idx == kStuck && e.health == Health{Health::Kind::Converging, 2}) {
        saw_converging_two = true;
        EXPECT_EQ(
            engine_status_json(m.engine->engine_status())
                    .find("{\"idx\":6,\"name\":\"A:STUCK SWITCH\",\"health\":{\"Converging\":{"
                          "\"tries\":2}}}") != std::string::npos,
            true);
      }
    }
  }
  EXPECT_TRUE(saw_converging_two);
  EXPECT_TRUE(m.engine->follower_var(kStuck).desynced);
  const std::size_t writes = m.sim.writes_to("A:STUCK SWITCH");
  EXPECT_GE(writes, 2u);
  EXPECT_LE(writes, 6u);
  const auto attention = m.engine->engine_status().attention;
  ASSERT_EQ(attention.size(), 1u);
  EXPECT_EQ(attention[0].health.kind, Health::Kind::Desynced);

  // A new value from the holder starts over.
  star.host().sim.values["A:STUCK SWITCH"] = 2;
  star.run(200);
  EXPECT_FALSE(m.engine->follower_var(kStuck).desynced);
}

TEST(crew_session, KnobsAreSteppedToTheHoldersValueEvenWhenInverted) {
  for (bool inverted : {false, true}) {
    CrewStar star(test_profile());
    auto& m = star.join(1, Role::Copilot, 0, test_profile());
    m.sim.knobs["K:HEADING_BUG_INC"].inverted = inverted;
    star.host().sim.values["A:AUTOPILOT HEADING LOCK DIR"] = 10;
    star.run(6000);
    EXPECT_EQ(m.sim.value("A:AUTOPILOT HEADING LOCK DIR"), 10) << "inverted " << inverted;
    EXPECT_FALSE(m.engine->follower_var(kHdg).desynced);
    for (const auto& c : m.sim.clicks) EXPECT_LE(std::fabs(c.value), 2.0);
  }
}

TEST(crew_session, ALocalChangeGoesToTheHolderAndIsNotWrittenBack) {
  CrewStar star(test_profile());
  auto& m = star.join(1, Role::Copilot, 0, test_profile());
  star.run(2000);
  const std::size_t writes_before = m.sim.writes_to("K:PANEL_LIGHTS_SET");
  m.sim.values["A:PANEL LIGHTS"] = 1;  // the copilot flips the switch
  star.run(1000);
  EXPECT_EQ(star.host().sim.value("A:PANEL LIGHTS"), 1);
  EXPECT_EQ(m.sim.value("A:PANEL LIGHTS"), 1);
  std::size_t set_values = 0;
  for (const Packet& p : star.sent_log(1, 0)) set_values += p.get_if<WriteRequest>() != nullptr;
  EXPECT_EQ(set_values, 1u);
  EXPECT_EQ(m.sim.writes_to("K:PANEL_LIGHTS_SET"), writes_before);
}

// The holder flies due east at 47°N, 0.0001 degrees of longitude per
// millisecond, its body velocity telling the same.
void fly(CrewStar& star, double start_lon) {
  const double metres_per_degree = 6371000.0 * 0.017453292519943295;
  const double east_ft_s =
      0.1 * metres_per_degree * std::cos(47.0 * 0.017453292519943295) * 3.280839895;
  star.host().sim.values["A:PLANE HEADING DEGREES TRUE"] = 90;
  star.host().sim.values["A:VELOCITY BODY Z"] = east_ft_s;
  star.before_step = [&star, start_lon](std::uint64_t t) {
    star.host().sim.values["A:PLANE LONGITUDE"] = normalize_longitude(start_lon + t * 0.0001);
  };
}

TEST(crew_session, InterpolationIsSmoothBetweenStationsSevenSecondsApart) {
  for (const bool member_started_first : {true, false}) {
    CrewStar::Options o;
    o.fast_loss = 0.1;
    o.host_clock_offset = member_started_first ? 0 : 7000;
    CrewStar star(test_profile(), o);
    fly(star, 10);
    auto& m = star.join(1, Role::Copilot, member_started_first ? 7000 : 0, test_profile());
    star.run(1000);
    m.sim.writes.clear();
    star.run(5000);
    std::vector<double> lons;
    for (const auto& w : m.sim.writes) {
      if (w.name == "A:PLANE LONGITUDE") lons.push_back(w.value);
    }
    ASSERT_GT(lons.size(), 90u);
    // One frame moves the aircraft 0.005 degrees; every written step stays
    // within 10 % of that although a tenth of the samples are lost, and the
    // position trails the holder's by the render delay plus transit.
    for (std::size_t i = 1; i < lons.size(); ++i) {
      EXPECT_NEAR(lons[i] - lons[i - 1], 0.005, 0.0005) << "frame " << i;
    }
    const double holder_now = star.host().sim.value("A:PLANE LONGITUDE");
    const double lag_ms = (holder_now - lons.back()) / 0.0001;
    EXPECT_GT(lag_ms, 90);
    EXPECT_LT(lag_ms, 200);
  }
}

TEST(crew_session, CrossingTheAntimeridianNeverJumps) {
  CrewStar star(test_profile());
  fly(star, 179.0);
  auto& m = star.join(1, Role::Copilot, 7000, test_profile());
  star.run(1000);
  m.sim.writes.clear();
  star.run(20000);  // 2 degrees east: across 180
  std::vector<double> lons;
  for (const auto& w : m.sim.writes) {
    if (w.name == "A:PLANE LONGITUDE") lons.push_back(w.value);
  }
  ASSERT_GT(lons.size(), 300u);
  EXPECT_GT(lons.front(), 179.0);
  EXPECT_LT(lons.back(), -178.0);
  for (std::size_t i = 1; i < lons.size(); ++i) {
    EXPECT_LE(std::fabs(wrap180(lons[i] - lons[i - 1])), 1.0);
    EXPECT_GE(lons[i], -180.0);
    EXPECT_LT(lons[i], 180.0);
  }
}

TEST(crew_session, SteadyStateTrafficPerLink) {
  CrewStar star(test_profile());
  star.join(1, Role::Copilot, 0, test_profile());
  star.run(2000);
  const std::uint64_t before = star.bytes_sent(0, 1);
  star.run(10000);
  const double bytes_per_second = static_cast<double>(star.bytes_sent(0, 1) - before) / 10.0;
  // Physics at 20 per second dominates; controls still, nothing else changes.
  EXPECT_GT(bytes_per_second, 20 * 100);
  EXPECT_LT(bytes_per_second, 4000);
}

}  // namespace
}  // namespace tarnel::crew
