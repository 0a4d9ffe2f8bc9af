#include "tracker/tracker_step.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "samples.h"
#include "tracker/geo/geo.h"
#include "tracker/tracker_json.h"

namespace tarnel {
namespace {

using testing::airborne_at;
using testing::at_time;
using testing::codes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::started;

// The point `nm` north of (lat, lon).
SimState moved_north(SimState s, double nm) {
  s.lat += nm / 60.0;
  return s;
}

TEST(TrackerStep, FirstSampleOnlyInitialises) {
  SimState s = airborne_at(100, 3000);
  s.crashed = s.paused = s.slew = true;
  s.sim_rate = 2.0;
  s.flaps = 0.5;
  s.vs_fpm = -700;
  Tracker t = make_tracker("ZBBB", "ZYYY", std::nullopt, 350);
  EXPECT_THAT(tracker_step(t, s), IsEmpty());
  EXPECT_EQ(t.clock, 0.0);
  EXPECT_EQ(t.stable_flaps, 0.5);
  EXPECT_EQ(t.vs_smooth, -700.0);
  EXPECT_EQ(t.max_alt_ft, 3000.0);
  EXPECT_TRUE(t.flags.paused && t.flags.crashed && t.flags.slew);
  EXPECT_TRUE(t.pause_anchor && t.last_airborne);
  EXPECT_TRUE(t.log.empty());
}

TEST(TrackerStep, SimRateIsLoggedFromTheSecondSampleOncePerExcursion) {
  const double rates[] = {2.0, 2.0, 1.0, 1.04, 1.06, 1.06, 1.0, 1.06, 1.0, 0.0, -1.0};
  const int expected_logs[] = {0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0};
  SimState first = at_time(100);
  first.sim_rate = 2.0;
  Tracker t = started(first);
  for (std::size_t i = 1; i < std::size(rates); ++i) {
    SimState s = at_time(100 + static_cast<double>(i));
    s.sim_rate = rates[i];
    const auto events = tracker_step(t, s);
    const int wanted = i == 1 ? 1 : expected_logs[i];
    ASSERT_EQ(events.size(), static_cast<std::size_t>(wanted)) << "rate " << rates[i];
    if (wanted == 1) {
      EXPECT_EQ(events[0].code, EventCode::SimRate);
    }
  }
  EXPECT_EQ(t.log[0].message, "Simulation rate set to 2x");
  EXPECT_EQ(t.log[1].message, "Simulation rate set to 1.06x");
  EXPECT_EQ(std::get<double>(t.log[1].data->at("rate")), 1.06);
  EXPECT_EQ(t.log[3].message, "Simulation rate set to 0x");
}

TEST(TrackerStep, FlightClockClampsGapsAndScalesWithTheRate) {
  struct Case {
    double gap, rate, added;
  } cases[] = {{1, 1, 1}, {8, 1, 5}, {8, 4, 20}, {1, 0, 1}, {-3, 1, 0}, {0, 1, 0}, {2, 0.5, 1}};
  for (const Case& c : cases) {
    Tracker t = started(at_time(100));
    SimState s = at_time(100 + c.gap);
    s.sim_rate = c.rate;
    tracker_step(t, s);
    EXPECT_DOUBLE_EQ(t.clock, c.added) << c.gap << " s at " << c.rate;
  }
}

TEST(TrackerStep, PauseFreezesEverythingAndTheNextSampleAddsOnlyItsOwnInterval) {
  SimState a = airborne_at(100, 20000);
  Tracker t = started(a);
  tracker_step(t, airborne_at(101, 20000));
  const double clock = t.clock;
  EventList events;
  for (int i = 0; i <= 600; ++i) {
    SimState p = airborne_at(102 + i, 20000);
    p.paused = true;
    const auto ev = tracker_step(t, p);
    events.insert(events.end(), ev.begin(), ev.end());
  }
  EXPECT_THAT(codes(events), ElementsAre(EventCode::Paused));
  EXPECT_EQ(t.clock, clock);
  EXPECT_EQ(t.last->t, 702.0);
  EXPECT_FALSE(t.holds.lights10k.running());
  const auto resumed = tracker_step(t, airborne_at(703, 20000));
  EXPECT_THAT(codes(resumed), ElementsAre(EventCode::Resumed));
  EXPECT_DOUBLE_EQ(t.clock, clock + 1.0);
  EXPECT_FALSE(t.pause_anchor);
}

TEST(TrackerStep, MovesWhilePausedAreRepositions) {
  struct Case {
    double nm;
    std::vector<EventCode> expected;
    const char* message;
    double distance;
  } cases[] = {
      {1.6, {EventCode::Resumed, EventCode::Teleport}, "Aircraft moved while paused, 2 nm", 2.0},
      {2.5, {EventCode::Resumed, EventCode::Teleport}, "Aircraft moved while paused, 2 nm", 3.0},
      {0.8, {EventCode::Resumed, EventCode::Teleport}, "Position jumped 1 nm", 1.0},
      {0.4, {EventCode::Resumed}, nullptr, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nm);
    const SimState a = airborne_at(100, 20000);
    Tracker t = started(a);
    SimState p = a;
    p.t = 101;
    p.paused = true;
    tracker_step(t, p);
    // The move is measured with the same haversine the tracker uses.
    SimState after = airborne_at(102, 20000);
    after.lat = c.nm / (geo::distance_nm(0, -30, 1, -30));
    const auto events = tracker_step(t, after);
    EXPECT_EQ(codes(events), c.expected);
    if (c.message) {
      EXPECT_EQ(events[1].message, c.message);
      EXPECT_EQ(std::get<double>(events[1].data->at("distanceNm")), c.distance);
      EXPECT_EQ(t.distance_nm, 0.0);
      EXPECT_FALSE(t.last_airborne);
    }
  }
}

TEST(TrackerStep, RepositionOntoTheFlightsAirportIsASimulatorReset) {
  const geo::Airport* zbbb = geo::find_airport("ZBBB");
  SimState a = at_time(100);
  Tracker t = started(a);
  SimState p = at_time(101);
  p.paused = true;
  tracker_step(t, p);
  SimState after = at_time(102);
  after.lat = zbbb->lat + 0.01;
  after.lon = zbbb->lon;
  const auto events = tracker_step(t, after);
  ASSERT_THAT(codes(events), ElementsAre(EventCode::Resumed, EventCode::SimReset));
  EXPECT_THAT(events[1].message, ::testing::StartsWith("Simulator reset on the ground at ZBBB, "));
}

TEST(TrackerStep, PositionJumpNeedsMoreThanHalfAMileAndTheImpliedSpeed) {
  struct Case {
    double nm, gs, rate;
    bool jump;
  } cases[] = {{0.5, 0, 1, false},  {0.6, 0, 1, true},    {0.6, 1500, 1, false},
               {0.6, 400, 1, true}, {0.6, 400, 4, false}, {0.6, std::nan(""), 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.nm) + " nm at " + std::to_string(c.gs));
    SimState a = airborne_at(100, 20000);
    a.gs_kt = c.gs;
    a.sim_rate = c.rate;
    Tracker t = started(a);
    SimState b = a;
    b.t = 101;
    b.at_ms += 1000;
    b.lat = c.nm / 60.0 * (60.0 / geo::distance_nm(0, -30, 1, -30));
    const auto events = tracker_step(t, b);
    const bool jumped = !events.empty() && events.back().code == EventCode::Teleport;
    EXPECT_EQ(jumped, c.jump);
    if (jumped) {
      EXPECT_EQ(std::get<double>(events.back().data->at("impliedKt")), std::round(c.nm * 3600));
    }
    // A move that is no jump is flown distance; a jump adds nothing.
    EXPECT_NEAR(t.distance_nm, jumped ? 0.0 : c.nm, 1e-6);
  }
}

TEST(TrackerStep, SlewAirborneAndOnTheGround) {
  {  // Airborne: logged when it begins, nothing when it ends, no distance.
    Tracker t = started(airborne_at(100, 20000));
    SimState s = airborne_at(101, 20000);
    s.slew = true;
    EXPECT_THAT(codes(tracker_step(t, s)), ElementsAre(EventCode::Slew));
    EXPECT_EQ(t.log.back().message, "Slew mode used");
    // Slewing 0.4 nm a second: below the position-jump test.
    for (int i = 1; i <= 10; ++i) {
      s = moved_north(airborne_at(101 + i, 20000), 0.4 * i);
      s.slew = true;
      EXPECT_THAT(tracker_step(t, s), IsEmpty());
      EXPECT_FALSE(t.last_airborne);
    }
    EXPECT_THAT(tracker_step(t, moved_north(airborne_at(112, 20000), 4.0)), IsEmpty());
    EXPECT_EQ(t.distance_nm, 0.0);
  }
  const geo::Airport* zbbb = geo::find_airport("ZBBB");
  for (double end_nm : {1.0, 30.0}) {
    SimState s = at_time(100);
    s.lat = zbbb->lat;
    s.lon = zbbb->lon;
    Tracker t = started(s);
    s.t = 101;
    s.slew = true;
    EXPECT_THAT(codes(tracker_step(t, s)), ElementsAre(EventCode::GroundReposition));
    EXPECT_EQ(t.log.back().message, "Repositioned on the ground at ZBBB");
    EXPECT_EQ(t.slew_at, "ZBBB");
    const SimState start = s;
    for (int i = 1; i <= 100; ++i) {
      s = moved_north(start, end_nm * i / 100);
      s.t = 101 + i;
      s.at_ms = start.at_ms + 1000 * i;
      EXPECT_THAT(tracker_step(t, s), IsEmpty());
    }
    s.t += 1;
    s.at_ms += 1000;
    s.slew = false;
    const auto events = tracker_step(t, s);
    if (end_nm < 3) {
      EXPECT_THAT(events, IsEmpty());
    } else {
      ASSERT_THAT(codes(events), ElementsAre(EventCode::Slew));
      EXPECT_EQ(events[0].message, "Slew mode used to leave ZBBB");
    }
    EXPECT_FALSE(t.slew_at);
  }
}

TEST(TrackerStep, CrashIsLoggedOnEachRisingEdge) {
  Tracker t = started(at_time(100));
  const bool states[] = {true, true, false, true};
  int crashes = 0;
  for (int i = 0; i < 4; ++i) {
    SimState s = at_time(101 + i);
    s.crashed = states[i];
    for (const auto& e : tracker_step(t, s)) crashes += e.code == EventCode::Crash;
  }
  EXPECT_EQ(crashes, 2);
}

TEST(TrackerStep, BackwardsMovementStartsAPushback) {
  // Heading 090 with the track 160 degrees off: backwards; 110 degrees: not.
  struct Case {
    double track, gs;
    Phase phase;
  } cases[] = {{250, 2, Phase::Pushback}, {200, 2, Phase::TaxiOut}, {250, 0.3, Phase::Preflight}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track);
    SimState s = at_time(100);
    s.heading_true = 90;
    Tracker t = started(s);
    for (int i = 1; i <= 30; ++i) {
      SimState n = s;
      n.t = 100 + i * 0.5;
      n.at_ms = s.at_ms + i * 500;
      const double nm = 0.0005 * i;  // about 1.85 kt along the track
      n.lat = s.lat + nm / 60.0 * std::cos(c.track * M_PI / 180);
      n.lon = s.lon + nm / 60.0 * std::sin(c.track * M_PI / 180);
      n.gs_kt = c.gs;
      tracker_step(t, n);
    }
    EXPECT_EQ(t.phase, c.phase);
  }
}

TEST(TrackerStep, DistanceCountsOnlyAirborneToAirborne) {
  Tracker t = started(at_time(100));
  SimState s = moved_north(airborne_at(101, 100), 0.05);
  s.gs_kt = 200;
  tracker_step(t, s);  // ground to air: not counted
  EXPECT_EQ(t.distance_nm, 0.0);
  SimState s2 = moved_north(s, 0.05);
  s2.t = 102;
  s2.at_ms += 1000;
  tracker_step(t, s2);
  EXPECT_NEAR(t.distance_nm, 0.05, 1e-3);
}

// A flight saved and read back after a restart: the stored sample carries the
// old process's monotonic time, the new samples start again near zero.
TEST(TrackerStep, AfterARestartTheFirstSampleUsesTheWallClockGap) {
  SimState a = airborne_at(5000, 20000);
  a.gs_kt = 450;
  Tracker before = started(a);
  SimState b = moved_north(a, 450.0 / 3600);
  b.t += 1;
  b.at_ms += 1000;
  tracker_step(before, b);
  const std::string saved = write_tracker(before);

  {  // Repositioned 200 nm while the program was closed for a minute.
    Tracker t = parse_tracker(saved);
    SimState c = moved_north(b, 200);
    c.t = 0.5;
    c.at_ms = b.at_ms + 60000;
    const auto events = tracker_step(t, c);
    ASSERT_THAT(codes(events), ElementsAre(EventCode::Teleport));
    EXPECT_EQ(events[0].message, "Position jumped 200 nm");
    EXPECT_NEAR(t.distance_nm, 450.0 / 3600, 1e-3);
    EXPECT_DOUBLE_EQ(t.clock, before.clock + 5.0);
    EXPECT_FALSE(t.restored);
  }
  {  // Flown on normally for 2 s while closed: no reposition, counted.
    Tracker t = parse_tracker(saved);
    SimState c = moved_north(b, 2 * 450.0 / 3600);
    c.t = 0.5;
    c.at_ms = b.at_ms + 2000;
    EXPECT_THAT(tracker_step(t, c), IsEmpty());
    EXPECT_NEAR(t.distance_nm, 3 * 450.0 / 3600, 1e-3);
    EXPECT_DOUBLE_EQ(t.clock, before.clock + 2.0);
    // The samples that follow use the new process's clock.
    SimState d = moved_north(c, 450.0 / 3600);
    d.t = 1.5;
    d.at_ms = c.at_ms + 1000;
    EXPECT_THAT(tracker_step(t, d), IsEmpty());
    EXPECT_DOUBLE_EQ(t.clock, before.clock + 3.0);
  }
}

// Read back as after a restart: the samples that follow come from a new process
// whose monotonic clock starts again near zero.
Tracker restarted(const Tracker& t) {
  return parse_tracker(write_tracker(t));
}

// `s` seen `gap_s` seconds after `last` by a new process, its clock at `t`.
SimState live_after(SimState s, const SimState& last, double gap_s, double t) {
  s.t = t;
  s.at_ms = last.at_ms + std::llround(gap_s * 1000.0);
  return s;
}

// Rolling north on the runway at `gs` knots since t = 100, strobes as given.
SimState rolling(double at, double gs, bool strobe) {
  SimState s = moved_north(at_time(at), gs * (at - 100) / 3600);
  s.gs_kt = gs;
  s.strobe = strobe;
  return s;
}

// Closed in the cruise at 135 kt, with a pause before the restart, after it or
// across it (a pause that spans the restart was logged before it). While the
// program is closed the aircraft flies on 4.45 nm in two minutes or, where the
// case says so, 200 nm in one, too fast to fly; a pause seen after the restart
// lasts 40 s and may hide a move.
TEST(TrackerStep, AfterARestartAPauseJudgesMovesOnlyFromSamplesSeenSinceTheStart) {
  constexpr double kGs = 135;
  constexpr double kSecondNm = kGs / 3600;
  using E = EventCode;
  struct Case {
    const char* name;
    bool paused_before;  // the stored flight is in a pause
    double gap_s, gap_nm;
    bool paused_after;             // the first live sample is paused
    double moved_while_paused_nm;  // during the live pause
    std::vector<EventCode> expected;
    const char* teleport;  // the TELEPORT's message, when one is expected
    double added_nm;       // distanceNm added since the restart
  } cases[] = {
      {"no pause", false, 120, 4.45, false, 0, {}, nullptr, 4.45},
      {"paused after a flown gap",
       false,
       120,
       4.45,
       true,
       0,
       {E::Paused, E::Resumed},
       nullptr,
       4.45 + kSecondNm},
      {"pause ended while closed", true, 120, 4.45, false, 0, {E::Resumed}, nullptr, 4.45},
      {"paused across the restart", true, 5, 0, true, 0, {E::Resumed}, nullptr, kSecondNm},
      {"moved in a pause seen after the restart",
       true,
       120,
       4.45,
       true,
       1.6,
       {E::Resumed, E::Teleport},
       "Aircraft moved while paused, 2 nm",
       4.45},
      {"too fast, then paused",
       false,
       60,
       200,
       true,
       0,
       {E::Teleport, E::Paused, E::Resumed},
       "Position jumped 200 nm",
       kSecondNm},
      {"too fast after a pause",
       true,
       60,
       200,
       false,
       0,
       {E::Resumed, E::Teleport},
       "Position jumped 200 nm",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimState a = airborne_at(5000, 20000);
    a.gs_kt = kGs;
    Tracker before = started(a);
    SimState b = moved_north(a, kSecondNm);
    b.t += 1;
    b.at_ms += 1000;
    tracker_step(before, b);
    for (int i = 1; c.paused_before && i <= 5; ++i) {
      SimState p = b;
      p.paused = true;
      p.t += i;
      p.at_ms += i * 1000;
      tracker_step(before, p);
    }
    ASSERT_EQ(before.flags.paused, c.paused_before);
    const SimState stored = *before.last;
    Tracker t = restarted(before);

    SimState first = live_after(moved_north(b, c.gap_nm), stored, c.gap_s, 0.5);
    first.paused = c.paused_after;
    EventList ev = tracker_step(t, first);
    if (c.paused_after) {
      SimState p = first;
      for (int i = 1; i <= 40; ++i) {
        p.t = first.t + i;
        p.at_ms = first.at_ms + i * 1000;
        for (auto& e : tracker_step(t, p)) ev.push_back(e);
      }
      SimState on = moved_north(p, c.moved_while_paused_nm + kSecondNm);
      on.paused = false;
      on.t += 1;
      on.at_ms += 1000;
      for (auto& e : tracker_step(t, on)) ev.push_back(e);
    }
    EXPECT_EQ(codes(ev), c.expected);
    if (c.teleport) {
      for (const auto& e : ev) {
        if (e.code == EventCode::Teleport) {
          EXPECT_EQ(e.message, c.teleport);
        }
      }
    }
    EXPECT_NEAR(t.distance_nm - before.distance_nm, c.added_nm, 0.01);
    EXPECT_FALSE(t.flags.paused);
    EXPECT_FALSE(t.pause_anchor);
  }
}

// Closed on the takeoff roll (above 40 kt, the roll not yet confirmed, strobes
// still off) and back later: the roll and the lift-off are dated from the
// samples seen after the restart, and their switches are read from them.
TEST(TrackerStep, AfterARestartOnTheRollNothingIsTimedAcrossTheOutage) {
  Tracker before = started(rolling(100, 45, false));
  before.phase = Phase::TaxiOut;
  before.flags.taxi_started = true;
  for (double at = 100.1; at < 100.55; at += 0.1) tracker_step(before, rolling(at, 45, false));
  ASSERT_EQ(before.phase, Phase::TaxiOut);
  ASSERT_TRUE(before.holds.roll.since);
  const SimState stored = *before.last;

  {  // Back 23 s later in the air, strobes on by now.
    Tracker t = restarted(before);
    SimState up = moved_north(airborne_at(0, 300), 100.0 * 23 / 3600);
    up.lat += stored.lat;
    up.gs_kt = 100;
    up.strobe = true;
    up = live_after(up, stored, 23, 2.0);
    const auto ev = tracker_step(t, up);
    ASSERT_THAT(codes(ev), ElementsAre(EventCode::TakeoffRoll));
    EXPECT_EQ(ev[0].at, ms_to_rfc3339(up.at_ms));
    EXPECT_EQ(t.phase, Phase::Takeoff);
    ASSERT_TRUE(t.liftoff);
    EXPECT_EQ(t.liftoff->at_ms, up.at_ms);
    EventList more;
    for (int k = 1; k <= 35; ++k) {
      SimState n = moved_north(up, 100.0 * k / 10 / 3600);
      n.t = up.t + k / 10.0;
      n.at_ms = up.at_ms + k * 100;
      for (auto& e : tracker_step(t, n)) more.push_back(e);
    }
    ASSERT_THAT(codes(more), ElementsAre(EventCode::Off));
    EXPECT_EQ(more[0].at, ms_to_rfc3339(up.at_ms));
  }
  {  // Back 3 s later still rolling: the roll is confirmed after a second of new samples.
    Tracker t = restarted(before);
    SimState on = moved_north(rolling(100, 60, true), 3 * 52.5 / 3600);
    on.lat += stored.lat;
    on = live_after(on, stored, 3, 2.0);
    EXPECT_THAT(tracker_step(t, on), IsEmpty());
    EventList more;
    std::int64_t roll_ms = 0;
    for (int k = 1; k <= 12; ++k) {
      SimState n = moved_north(on, 60.0 * k / 10 / 3600);
      n.t = on.t + k / 10.0;
      n.at_ms = on.at_ms + k * 100;
      for (auto& e : tracker_step(t, n)) {
        if (more.empty()) roll_ms = n.at_ms;
        more.push_back(e);
      }
    }
    ASSERT_THAT(codes(more), ElementsAre(EventCode::TakeoffRoll));
    EXPECT_NEAR(static_cast<double>(roll_ms - on.at_ms), 1000.0, 100.0);
    EXPECT_EQ(more[0].at, ms_to_rfc3339(roll_ms));
  }
}

// Closed in the taxi, strobes off, and back a minute after a takeoff flown meanwhile on a
// runway heading away from the taxiway. Whether the simulator is paused when the program
// comes back or not, the takeoff is judged once, from the first sample that runs the phase
// machine: the roll carries that sample's heading and fuel, and the strobes it shows on; a
// pause adds PAUSED and RESUMED and nothing else.
TEST(TrackerStep, AfterARestartAPausedSimulatorChangesNothingOfWhatIsJudged) {
  SimState taxi = at_time(100);
  taxi.gs_kt = 15;
  taxi.heading_true = 152;
  taxi.fuel_kg = 130;
  Tracker before = started(taxi);
  before.phase = Phase::TaxiOut;
  before.flags.taxi_started = true;
  SimState taxiing = moved_north(taxi, 15.0 / 3600);
  taxiing.t += 1;
  taxiing.at_ms += 1000;
  tracker_step(before, taxiing);
  const SimState stored = *before.last;

  SimState climbing = moved_north(airborne_at(0, 600), 2.5);
  climbing.lat += stored.lat;
  climbing.gs_kt = 100;
  climbing.heading_true = 233;
  climbing.fuel_kg = 128;
  climbing.strobe = true;

  // The events from the restart until the aircraft has been airborne for a while, and the
  // first sample that ran the phase machine.
  auto fly = [&](bool paused) {
    Tracker t = restarted(before);
    SimState s = live_after(climbing, stored, 120, 0.5);
    s.paused = paused;
    EventList ev = tracker_step(t, s);
    for (int i = 1; paused && i <= 40; ++i) {
      s.t += 1;
      s.at_ms += 1000;
      for (auto& e : tracker_step(t, s)) ev.push_back(e);
    }
    s.paused = false;
    const SimState judged = s;
    for (int k = 0; k <= 50; ++k) {
      SimState n = moved_north(judged, 100.0 * k / 10 / 3600);
      n.t = judged.t + 1 + k / 10.0;
      n.at_ms = judged.at_ms + 1000 + k * 100;
      for (auto& e : tracker_step(t, n)) ev.push_back(e);
    }
    return ev;
  };
  const EventList plain = fly(false);
  ASSERT_THAT(codes(plain), ElementsAre(EventCode::TakeoffRoll, EventCode::Off));
  const EventList with_pause = fly(true);
  ASSERT_THAT(codes(with_pause), ElementsAre(EventCode::Paused, EventCode::Resumed,
                                             EventCode::TakeoffRoll, EventCode::Off));
  const FlightEvent& roll = with_pause[2];
  ASSERT_TRUE(roll.data);
  EXPECT_EQ(roll.data, plain[0].data);
  EXPECT_EQ(std::get<double>(roll.data->at("headingDeg")), 233.0);
  EXPECT_EQ(std::get<double>(roll.data->at("fuelKg")), 128.0);
  EXPECT_EQ(with_pause[3].message, plain[1].message);
}

// Closed on short final and back later: the touchdown is not placed between
// the stored airborne sample and the new ones.
TEST(TrackerStep, AfterARestartOnShortFinalTheLandingRateIsMeasuredOnNewSamples) {
  struct Case {
    const char* name;
    double stored_agl, stored_fpm;
    double gap_s;
    std::optional<double> live_airborne_fpm;  // a new airborne sample 1 s before the ground
    double ground_fpm;
    double rate;  // the landing's rate
  } cases[] = {
      // Interpolated from the stored sample these would give -256 and -633 (hard).
      {"back on the ground", 9, -306, 6.5, std::nullopt, -122, -122},
      {"steep final, back on the ground", 30, -900, 6.0, std::nullopt, -100, -100},
      // A new airborne sample 5 ft up sinking at 600 ft/min: placed halfway to the ground.
      {"back in the flare", 60, -900, 8.0, -600, -100, -350},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimState final_sample = airborne_at(100, c.stored_agl);
    final_sample.vs_fpm = c.stored_fpm;
    Tracker before = started(final_sample);
    before.phase = Phase::Approach;
    before.oooi.off = Mark{};
    Tracker t = restarted(before);

    EventList ev;
    double at_t = 3.0;
    double gap = c.gap_s;
    std::int64_t airborne_ms = 0;
    if (c.live_airborne_fpm) {
      SimState flare = airborne_at(0, 5);
      flare.vs_fpm = *c.live_airborne_fpm;
      flare = live_after(flare, final_sample, gap, at_t);
      airborne_ms = flare.at_ms;
      ev = tracker_step(t, flare);
      at_t += 1;
      gap += 1;
    }
    SimState ground = live_after(at_time(0), final_sample, gap, at_t);
    ground.vs_fpm = c.ground_fpm;
    for (auto& e : tracker_step(t, ground)) ev.push_back(e);
    for (int k = 1; k <= 25; ++k) {
      SimState n = ground;
      n.vs_fpm = 0;
      n.t += k / 10.0;
      n.at_ms += k * 100;
      for (auto& e : tracker_step(t, n)) ev.push_back(e);
    }
    ASSERT_THAT(codes(ev), ElementsAre(EventCode::On, EventCode::Touchdown));
    ASSERT_TRUE(t.landing);
    EXPECT_DOUBLE_EQ(t.landing->rate_fpm, c.rate);
    const std::int64_t at = c.live_airborne_fpm ? airborne_ms + 500 : ground.at_ms;
    EXPECT_EQ(t.landing->at_ms, at);
    EXPECT_EQ(ev[1].at, ms_to_rfc3339(at));
  }
}

}  // namespace
}  // namespace tarnel
