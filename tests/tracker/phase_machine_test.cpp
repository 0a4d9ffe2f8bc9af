/*
 * Drives the flight phases from the stand to deboarding with generated samples and checks the
 * events, their times and the phase after each stretch. Helpers build a tracker that is already in
 * a given phase: they feed one sample, then set the phase, marks and clocks by hand, so a test can
 * start in the middle of a flight. Conditions must mostly hold for a time before the phase moves
 * on, and such events are often stamped when the hold began. Runs therefore tend to stop just
 * short of a limit and then step over it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "samples.h"
#include "tracker/geo/geo.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

using testing::airborne_at;
using testing::at_time;
using testing::codes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::run;

// Taxiing north at `gs` knots from (0, -30) starting at t = 100.
SimState taxiing(double at, double gs, double start = 100) {
  SimState s = at_time(at);
  s.gs_kt = gs;
  // Knots times seconds / 3600 is nautical miles, and / 60 makes degrees: 10 kt for 36 s is 0.1
  // nm, or 0.0017 degrees. The max keeps the latitude at 0 until start, and a later start lets a
  // later run set out from the origin again.
  s.lat = gs * std::max(0.0, at - start) / 3600.0 / 60.0;
  s.engines_running = 2;
  return s;
}

TEST(PhaseMachine, TaxiStraightOffTheStand) {
  SimState s = at_time(100);
  s.doors_open = false;
  Tracker t = testing::started(s);
  // Out and TaxiStart come only after the movement has lasted, yet both bear the time of the first
  // moving sample, 100.1. The doors are known here, so doorsKnown is left out of the data.
  auto ev = run(t, 100, 6, [](double at) {
    SimState n = taxiing(at, 2);
    n.doors_open = false;
    return n;
  });
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::Out, EventCode::TaxiStart));
  EXPECT_EQ(t.phase, Phase::TaxiOut);
  EXPECT_EQ(ev[0].at, ev[1].at);
  EXPECT_EQ(ev[0].at, ms_to_rfc3339(testing::kBaseMs + 100100));
  EXPECT_FALSE(ev[0].data->contains("doorsKnown"));
  EXPECT_EQ(t.oooi.out->at_ms, testing::kBaseMs + 100100);
  EXPECT_EQ(t.zfw_kg, 55000.0);
  EXPECT_THAT(run(t, 106, 10, [](double at) { return taxiing(at, 10); }), IsEmpty());
}

TEST(PhaseMachine, OutHoldRestartsWhenTheBrakeIsSetAndDoorsUnknownAreNoted) {
  Tracker t = testing::started(at_time(100));
  auto ev = run(t, 100, 1.5, [](double at) { return taxiing(at, 2); });
  // One braked sample restarts the hold: the 1.5 s before it are lost, and Out is stamped 101.7,
  // the first sample with the brake off again.
  SimState braked = taxiing(101.6, 2);
  braked.parking_brake = true;
  tracker_step(t, braked);
  ev = run(t, 101.6, 3, [](double at) { return taxiing(at, 2); });
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::Out, EventCode::TaxiStart));
  EXPECT_EQ(ev[0].at, ms_to_rfc3339(testing::kBaseMs + 101700));
  EXPECT_EQ(std::get<bool>(ev[0].data->at("doorsKnown")), false);
}

TEST(PhaseMachine, PushbackThenTaxi) {
  Tracker t = testing::started(at_time(100));
  auto push = [](double at) {
    SimState s = at_time(at);
    s.pushback = true;
    s.gs_kt = 0.2;
    return s;
  };
  EventList ev = run(t, 100, 30, push);
  EXPECT_THAT(codes(ev), ElementsAre(EventCode::Out, EventCode::PushbackStart));
  EXPECT_EQ(t.phase, Phase::Pushback);
  // Standing still after the push brings the phase to TaxiOut without TaxiStart, so the phase
  // alone does not show that the aircraft has taxied.
  ev = run(t, 130, 6, [](double at) { return at_time(at); });
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::PushbackDone));
  EXPECT_EQ(ev[0].at, ms_to_rfc3339(testing::kBaseMs + 130100));
  EXPECT_EQ(t.phase, Phase::TaxiOut);
  ev = run(t, 136, 4, [](double at) { return taxiing(at, 10, 136); });
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::TaxiStart));
}

// A tracker in TAXI_OUT, taxi started, at t = 100.
Tracker taxiing_tracker() {
  // The phase, flag and Out mark are set after the first sample, so Out and TaxiStart are not
  // logged again in the tests that use this tracker.
  Tracker t = testing::started(taxiing(100, 10));
  t.phase = Phase::TaxiOut;
  t.flags.taxi_started = true;
  t.oooi.out = Mark{};
  return t;
}

TEST(PhaseMachine, TakeoffRollLiftOffAndOff) {
  Tracker t = taxiing_tracker();
  // These samples span 100.1 to 101.0, only 0.9 s, so the 1 s hold is completed by the next one,
  // at 101.1.
  auto ev = run(t, 100, 1.0, [](double at) { return taxiing(at, 41); });
  EXPECT_THAT(codes(ev), IsEmpty());
  ev = run(t, 101, 0.1, [](double at) { return taxiing(at, 41); });
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::TakeoffRoll, EventCode::LightsStrobe));
  EXPECT_EQ(t.phase, Phase::Takeoff);
  // Airborne for 3 s, back on the runway: no OFF, the lift-off mark is gone.
  ev = run(t, 101.1, 3, [](double at) {
    SimState s = taxiing(at, 150);
    s.on_ground = false;
    return s;
  });
  EXPECT_THAT(ev, IsEmpty());
  // One ground sample is enough to drop the mark, so the next airborne stretch is timed from its
  // own start.
  tracker_step(t, taxiing(104.2, 150));
  EXPECT_FALSE(t.liftoff);
  // Then for real: OFF stamped at the first airborne sample with its fuel.
  ev = run(t, 104.2, 3.2, [](double at) {
    SimState s = taxiing(at, 150);
    s.on_ground = false;
    // Fuel falls by 10 kg a second from 5000 at 104.3. A message with 5000 shows the value was
    // kept from lift-off, as three seconds later it would be 4970.
    s.fuel_kg = 5000 - (at - 104.3) * 10;
    return s;
  });
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::Off));
  EXPECT_EQ(ev[0].message, "OFF, fuel 5000 kg");
  EXPECT_EQ(ev[0].at, ms_to_rfc3339(testing::kBaseMs + 104300));
  EXPECT_EQ(t.phase, Phase::Climb);
}

TEST(PhaseMachine, TakeoffRollNeedsAContinuousSecond) {
  Tracker t = taxiing_tracker();
  run(t, 100, 0.5, [](double at) { return taxiing(at, 45); });
  // The slew sample breaks the hold. From 100.7 to 101.4 is 0.7 s, too short; counted from 100.1
  // it would be 1.3 s and the roll would have begun.
  SimState jump = taxiing(100.6, 45);
  jump.slew = true;
  tracker_step(t, jump);
  run(t, 100.6, 0.8, [](double at) { return taxiing(at, 45); });
  EXPECT_EQ(t.phase, Phase::TaxiOut);
  run(t, 101.4, 0.3, [](double at) { return taxiing(at, 45); });
  EXPECT_EQ(t.phase, Phase::Takeoff);
}

TEST(PhaseMachine, RejectedTakeoffAndASecondRoll) {
  Tracker t = taxiing_tracker();
  // Before the cap this rises from 40 to 100 kt at 115 and falls to 0 at 125. The cap of 60 makes
  // it level from 105 to 119, and that peak is the speed in the message.
  auto speed = [](double at) {
    return at < 115 ? 40 + (at - 100) * 4 : std::max(0.0, 100 - (at - 115) * 10);
  };
  auto ev = run(t, 100, 25, [&](double at) { return taxiing(at, std::min(60.0, speed(at))); });
  const auto c = codes(ev);
  ASSERT_THAT(
      c, ElementsAre(EventCode::TakeoffRoll, EventCode::LightsStrobe, EventCode::RejectedTakeoff));
  EXPECT_EQ(ev[2].message, "Rejected takeoff at 60 kt");
  EXPECT_EQ(t.phase, Phase::TaxiOut);
  ev = run(t, 125, 3, [](double at) { return taxiing(at, 50); });
  EXPECT_EQ(t.phase, Phase::Takeoff);
}

// A tracker in CLIMB after OFF 10 minutes ago, at `agl` ft.
Tracker climbing(double agl, std::optional<std::int64_t> level = 350) {
  // The planned level is in hundreds of feet. The negative off_clock puts OFF before the first
  // sample on the flight clock, and vs_smooth 0 starts the tracker in level flight.
  Tracker t = make_tracker("ZBBB", "ZYYY", std::nullopt, level);
  SimState first = airborne_at(100, agl);
  first.gear_down = false;
  tracker_step(t, first);
  t.phase = Phase::Climb;
  t.oooi.off = Mark{};
  t.off_clock = -600;
  t.max_alt_ft = agl;
  t.vs_smooth = 0;
  return t;
}

TEST(PhaseMachine, LevelOffNeedsLongerBelowTheTarget) {
  struct Case {
    double agl;
    std::optional<std::int64_t> level;
    double fires_after;
    const char* message;
  } cases[] = {{20000, 350, 600, "Top of climb, FL200"},
               {34000, 350, 60, "Top of climb, FL340"},
               {20000, std::nullopt, 60, "Top of climb, FL200"},
               {34960, 350, 60, "Top of climb, FL350"},
               {4949, std::nullopt, 60, "Top of climb, FL049"}};
  // 20000 ft is far below the planned FL350, so levelling off there must last 600 s; 1000 ft below
  // the plan, or with no plan, 60 s is enough. The text rounds to hundreds of feet and pads to
  // three digits: 34960 gives FL350 and 4949 gives FL049.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agl);
    Tracker t = climbing(c.agl, c.level);
    auto level = [&](double at) {
      SimState s = airborne_at(at, c.agl);
      s.gear_down = false;
      return s;
    };
    EXPECT_THAT(run(t, 100, c.fires_after - 0.2, level), IsEmpty());
    const auto ev = run(t, 100 + c.fires_after - 0.2, 0.4, level);
    ASSERT_THAT(codes(ev), ElementsAre(EventCode::TopOfClimb));
    EXPECT_EQ(ev[0].message, c.message);
    EXPECT_EQ(ev[0].at, ms_to_rfc3339(testing::kBaseMs + 100100));
    EXPECT_EQ(t.phase, Phase::Cruise);
    EXPECT_EQ(t.cruise_alt_ft, c.agl);
  }
}

TEST(PhaseMachine, DescentThatBeginsInTheClimb) {
  Tracker t = climbing(20000);
  t.max_alt_ft = 24000;
  // The altitude falls 30 ft/s, which matches -1800 ft/min. Both events name the highest altitude
  // so far, 24000, not the 20000 where the descent starts, and share one time, so a flight that
  // never levels off still gets a top of climb.
  const auto ev = run(t, 100, 60, [](double at) {
    SimState s = airborne_at(at, 20000 - (at - 100) * 30);
    s.gear_down = false;
    s.vs_fpm = -1800;
    return s;
  });
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::TopOfClimb, EventCode::TopOfDescent));
  EXPECT_EQ(ev[0].phase, Phase::Climb);
  EXPECT_EQ(ev[1].phase, Phase::Descent);
  EXPECT_EQ(ev[0].message, "Top of climb, FL240");
  EXPECT_EQ(ev[1].message, "Top of descent, FL240");
  EXPECT_EQ(ev[0].at, ev[1].at);
}

// A tracker on short final: APPROACH, last airborne sample given.
Tracker on_final(const SimState& last_airborne, const char* arr = "ZYYY",
                 std::optional<std::string> alt = std::nullopt) {
  // The airborne sample is stepped in first so that the tracker keeps it as last_airborne, from
  // which the touchdown is worked out.
  Tracker t = make_tracker("ZBBB", arr, std::move(alt), 350);
  tracker_step(t, last_airborne);
  t.phase = Phase::Approach;
  t.oooi.off = Mark{};
  return t;
}

TEST(PhaseMachine, TouchdownIsPlacedInsideTheLastInterval) {
  SimState la = airborne_at(100, 5);
  la.vs_fpm = -600;
  la.pitch_deg = 5;
  Tracker t = on_final(la);
  // At 600 ft/min, or 10 ft/s, the last 5 ft take 0.5 s of the 1 s interval. Halfway between the
  // samples the rate is (-600 - 100) / 2 = -350, the pitch (5 + 3) / 2 = 4 and the time 100.5.
  SimState td = at_time(101);
  td.vs_fpm = -100;
  td.pitch_deg = 3;
  td.g_force = 1.3;
  const auto ev = tracker_step(t, td);
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::On));
  EXPECT_EQ(ev[0].message, "ON, -350 fpm");
  EXPECT_EQ(t.landing->rate_fpm, -350.0);
  EXPECT_EQ(t.landing->pitch_deg, 4.0);
  EXPECT_EQ(t.landing->at_ms, testing::kBaseMs + 100500);
  EXPECT_EQ(t.oooi.on->at_ms, testing::kBaseMs + 100500);
  EXPECT_EQ(t.phase, Phase::Landing);
  // The g window: the highest load of the next 2 s of flight clock.
  SimState later = at_time(102);
  later.g_force = 1.45;
  EXPECT_THAT(tracker_step(t, later), IsEmpty());
  // This sample closes the g window, so Touchdown is logged only now, but with the time of
  // contact, 100.5. Its own 1.1 does not replace the peak of 1.45.
  SimState closing = at_time(103);
  closing.g_force = 1.1;
  const auto done = tracker_step(t, closing);
  ASSERT_THAT(codes(done), ElementsAre(EventCode::Touchdown));
  EXPECT_EQ(done[0].message, "Touchdown -350 fpm, 1.45 G, pitch 4.0\u00B0");
  EXPECT_EQ(done[0].at, ms_to_rfc3339(testing::kBaseMs + 100500));
}

TEST(PhaseMachine, TouchdownAfterADiscontinuityUsesTheGroundSample) {
  SimState la = airborne_at(100, 5);
  la.vs_fpm = -600;
  Tracker t = on_final(la);
  // With no airborne sample there is nothing to interpolate from, so the ground sample's own rate
  // and time stand.
  t.last_airborne.reset();
  SimState td = at_time(101);
  td.vs_fpm = -100;
  tracker_step(t, td);
  EXPECT_EQ(t.landing->rate_fpm, -100.0);
  EXPECT_EQ(t.landing->at_ms, td.at_ms);
}

TEST(PhaseMachine, TouchdownVerdicts) {
  struct Case {
    double rate, g, pitch;
    std::vector<EventCode> expected;
  } cases[] = {
      {-600, 2.0, 11.0, {EventCode::Touchdown}},
      {-601, 1.2, 5, {EventCode::Touchdown, EventCode::HardLanding}},
      {-100, 2.01, 5, {EventCode::Touchdown, EventCode::HardLanding}},
      {-100, 1.2, 11.05, {EventCode::Touchdown, EventCode::Tailstrike}},
  };
  // finish_touchdown works on the stored Landing alone, so no samples are needed. Exactly -600
  // fpm, 2.0 G and 11.0 degrees are still within the limits, and each later case passes just one
  // of them. Touchdown is logged in each case, before any verdict.
  for (const Case& c : cases) {
    Tracker t = make_tracker("ZBBB", "ZYYY", std::nullopt, 350);
    t.landing = Landing{c.rate, c.g, c.pitch, 0, 0, std::nullopt};
    t.flags.pending_touchdown = true;
    EventList ev;
    finish_touchdown(t, ev);
    EXPECT_EQ(codes(ev), c.expected) << c.rate << " " << c.g << " " << c.pitch;
    EXPECT_FALSE(t.flags.pending_touchdown);
  }
  Tracker t = make_tracker("ZBBB", "ZYYY", std::nullopt, 350);
  // With the limits passed together both verdicts are logged, hard landing first. Values are
  // rounded for output: 2.014 becomes 2.01 and 11.06 becomes 11.1.
  t.landing = Landing{-601.4, 2.014, 11.06, 0, 0, std::nullopt};
  EventList ev;
  finish_touchdown(t, ev);
  EXPECT_EQ(ev[1].message, "Hard landing, -601 fpm, 2.01 G");
  EXPECT_EQ(ev[2].message, "Tailstrike risk, pitch 11.1\u00B0 at touchdown");
  EXPECT_EQ(std::get<double>(ev[0].data->at("g")), 2.01);
  EXPECT_EQ(std::get<double>(ev[2].data->at("pitchDeg")), 11.1);
}

TEST(PhaseMachine, BouncesCountLiftOffsWithinTenSeconds) {
  // Contacts and lift-offs after a touchdown at t = 101: (time, on ground).
  struct Case {
    std::vector<std::pair<double, bool>> script;
    std::uint32_t bounces;
  } cases[] = {
      {{{105, false}, {106, true}}, 1},
      {{{105, false}, {106, true}, {109, false}, {110, true}}, 2},
      {{{113, false}, {114, true}}, 0},
  };
  // 5 ft at 300 ft/min takes the whole 1 s interval, so contact is at 101. Lift-offs at 105 and
  // 109 are within ten seconds of it and count; the one at 113 is not.
  for (const Case& c : cases) {
    SimState la = airborne_at(100, 5);
    la.vs_fpm = -300;
    Tracker t = on_final(la);
    tracker_step(t, at_time(101));
    double now = 101;
    bool ground = true;
    for (const auto& [when, on_ground] : c.script) {
      // Repeats the present state ten times a second up to the next script entry. The state
      // changes after the loop, so its first sample comes at about the scripted time, and the last
      // entry needs the extra sample fed after the script.
      for (; now + 0.1 < when; now += 0.1) {
        SimState s = ground ? at_time(now + 0.1) : airborne_at(now + 0.1, 3);
        s.gs_kt = 120;
        tracker_step(t, s);
      }
      ground = on_ground;
    }
    SimState s = ground ? at_time(now + 0.1) : airborne_at(now + 0.1, 3);
    s.gs_kt = 120;
    tracker_step(t, s);
    ASSERT_TRUE(t.landing);
    EXPECT_EQ(t.landing->bounces, c.bounces);
    EXPECT_EQ(t.phase, Phase::Landing);
  }
}

TEST(PhaseMachine, TouchAndGoClearsTheLanding) {
  SimState la = airborne_at(100, 5);
  la.vs_fpm = -300;
  Tracker t = on_final(la);
  tracker_step(t, at_time(101));
  // On was logged by the step before and is not in ev. From 112 the aircraft climbs at 20 ft/s;
  // the go-around then clears the landing and the On mark, so a later landing starts afresh.
  auto ev = run(t, 101, 20, [](double at) {
    SimState s = at < 112 ? at_time(at) : airborne_at(at, (at - 112) * 20);
    s.gs_kt = 140;
    return s;
  });
  EXPECT_THAT(codes(ev), ElementsAre(EventCode::Touchdown, EventCode::GoAround));
  EXPECT_EQ(ev.back().message, "Touch and go");
  EXPECT_EQ(std::get<double>(ev.back().data->at("minAglFt")), 0.0);
  EXPECT_EQ(t.phase, Phase::GoAround);
  EXPECT_FALSE(t.landing);
  EXPECT_FALSE(t.oooi.on);
}

// The point `nm` from airport `from` along the great circle towards airport
// `to` (away from it when `nm` is negative).
struct Spot {
  const char* from;
  const char* to;
  double nm;
};
std::pair<double, double> position_of(const Spot& p) {
  const geo::Airport* a = geo::find_airport(p.from);
  const geo::Airport* b = geo::find_airport(p.to);
  EXPECT_TRUE(a && b) << p.from << " " << p.to;
  // ASSERT macros need a function that returns void, so a missing code is reported by EXPECT and
  // the null pointers are kept from use here.
  if (!a || !b) return {0.0, 0.0};
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const double brg = geo::initial_bearing(a->lat, a->lon, b->lat, b->lon) * kRad;
  // The distance as an angle in radians: 1 nm is about 0.00029. A negative nm makes sin(d)
  // negative, which turns the direction round.
  const double d = p.nm / geo::kEarthRadiusNm;
  const double lat1 = a->lat * kRad, lon1 = a->lon * kRad;
  const double lat2 =
      std::asin(std::sin(lat1) * std::cos(d) + std::cos(lat1) * std::sin(d) * std::cos(brg));
  const double lon2 = lon1 + std::atan2(std::sin(brg) * std::sin(d) * std::cos(lat1),
                                        std::cos(d) - std::sin(lat1) * std::sin(lat2));
  return {lat2 / kRad, lon2 / kRad};
}

// Touchdowns at real neighbouring airports: the nearest airport within 10 nm
// is the one landed at, unless the planned arrival (then the alternate) is no
// more than 1.5 nm farther.
TEST(PhaseMachine, LandingAirportAmongNeighbours) {
  struct Case {
    const char* arr;
    std::optional<std::string> alt;
    Spot at;
    std::optional<std::string> airport;
    const char* diversion;  // the DIVERSION message, none when not diverted
  } cases[] = {
      // Separate fields: landed at the neighbour, not at the planned one nearby.
      {"KLGA", std::nullopt, {"KJFK", "KLGA", 0.0}, "KJFK", "Diverted to KJFK"},
      {"LFPG", std::nullopt, {"LFPB", "LFPG", 0.5}, "LFPB", "Diverted to LFPB"},
      {"KJFK", "KLGA", {"KLGA", "KJFK", 0.5}, "KLGA", "Diverted to alternate KLGA"},
      {"RJCJ", std::nullopt, {"RJCC", "RJCJ", -1.0}, "RJCC", "Diverted to RJCC"},
      // The end of the planned field's runway nearer a neighbour's reference point.
      {"RJCC", std::nullopt, {"RJCC", "RJCJ", 1.0}, "RJCC", nullptr},
      // Fields sharing runways (1 nm apart) or one reference point.
      {"WSSS", std::nullopt, {"WSAC", "WSSS", 0.0}, "WSSS", nullptr},
      {"ZBXJ", std::nullopt, {"ZBBB", "ZYYK", 1.0}, "ZBXJ", nullptr},
      {"ZBBB", std::nullopt, {"ZBBB", "ZYYK", 1.0}, "ZBBB", nullptr},
      {"ZYYY", "ZBXJ", {"ZBBB", "ZYYK", 1.0}, "ZBXJ", "Diverted to alternate ZBXJ"},
      {"ZYYY", std::nullopt, {"ZBBB", "ZYYK", 4.0}, "ZBBB", "Diverted to ZBBB"},
      // Either side of the margin, between KSAN and KNZY (2.4 nm apart).
      {"KSAN", std::nullopt, {"KNZY", "KSAN", 0.5}, "KSAN", nullptr},
      {"KSAN", std::nullopt, {"KNZY", "KSAN", 0.4}, "KNZY", "Diverted to KNZY"},
      // The planned arrival unknown to the table; no airport within 10 nm.
      {"NOPE", std::nullopt, {"LFPB", "LFPG", 0.0}, "LFPB", "Diverted to LFPB"},
      {"KLGA", std::nullopt, {"KJFK", "KLGA", -12.0}, std::nullopt, nullptr},
  };
  // The KSAN rows show the margin: 0.5 nm from KNZY, KSAN is 1.9 nm away, 1.4 farther, and still
  // wins. At 0.4 nm it is 2.0 away, 1.6 farther, and the landing counts as a diversion to KNZY.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arr) + " at " + c.at.from + " " + std::to_string(c.at.nm));
    const auto [lat, lon] = position_of(c.at);
    EXPECT_EQ(touchdown_airport(PlanInfo{"ZBBB", c.arr, c.alt}, lat, lon), c.airport);
    SimState la = airborne_at(100, 5);
    la.lat = lat;
    la.lon = lon;
    la.vs_fpm = -300;
    Tracker t = on_final(la, c.arr, c.alt);
    SimState td = at_time(101);
    td.lat = lat;
    td.lon = lon;
    const auto ev = tracker_step(t, td);
    ASSERT_TRUE(t.landing);
    EXPECT_EQ(t.landing->airport, c.airport);
    EXPECT_EQ(t.diverted, c.diversion != nullptr);
    // With no airport in reach the planned arrival stays the actual one, and the flight is not
    // diverted.
    EXPECT_EQ(t.actual_arr_icao, c.airport ? *c.airport : std::string(c.arr));
    if (c.diversion) {
      ASSERT_THAT(codes(ev), ElementsAre(EventCode::On, EventCode::Diversion));
      EXPECT_EQ(ev[1].message, c.diversion);
      EXPECT_EQ(std::get<std::string>(ev[1].data->at("planned")), c.arr);
      EXPECT_EQ(std::get<std::string>(ev[1].data->at("actual")), *c.airport);
    } else {
      EXPECT_THAT(codes(ev), ElementsAre(EventCode::On));
    }
  }
}

TEST(PhaseMachine, OnBlockRules) {
  struct Case {
    bool brake, transponder;
    std::uint8_t engine_count;
    double fires_after;  // 0: never
  } cases[] = {{true, true, 2, 1}, {true, true, 0, 10}, {false, false, 2, 20}, {false, true, 2, 0}};
  // With the brake set, 1 s is enough if the engines are counted, but 10 s are needed when
  // engine_count is 0. Without the brake, a transponder that is off decides after 20 s; with it
  // on, standing still is not enough.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.brake) + std::to_string(c.transponder) +
                 std::to_string(c.engine_count));
    Tracker t = testing::started(at_time(100));
    t.phase = Phase::TaxiIn;
    auto stopped = [&](double at) {
      SimState s = at_time(at);
      s.engines_running = 0;
      s.parking_brake = c.brake;
      s.transponder_on = c.transponder;
      s.engine_count = c.engine_count;
      return s;
    };
    tracker_step(t, stopped(100.1));
    // Stops 0.2 s short of the hold, which began at 100.1; the next run steps over it. The case
    // that must not fire is watched for 60 s.
    const double window = c.fires_after == 0 ? 60 : c.fires_after - 0.2;
    auto ev = run(t, 100.1, window, stopped);
    EXPECT_THAT(ev, ::testing::Not(
                        ::testing::Contains(::testing::Field(&FlightEvent::code, EventCode::In))));
    if (c.fires_after == 0) continue;
    ev = run(t, 100.1 + window, 0.3, stopped);
    ASSERT_THAT(codes(ev), ::testing::Contains(EventCode::In));
    EXPECT_EQ(ev.back().at, ms_to_rfc3339(testing::kBaseMs + 100100));
    EXPECT_EQ(t.phase, Phase::OnBlock);
  }
}

TEST(PhaseMachine, DeboardingAfterOnBlockIsFinal) {
  // Open doors lead from Diverted to Deboarding after a short hold. They were unknown before, so
  // no door event is logged. Taxiing for 30 s afterwards must not start a new flight in the same
  // tracker.
  Tracker t = testing::started(at_time(100));
  t.phase = Phase::Diverted;
  auto ev = run(t, 100, 3.5, [](double at) {
    SimState s = at_time(at);
    s.doors_open = true;
    return s;
  });
  EXPECT_THAT(ev, IsEmpty());
  EXPECT_EQ(t.phase, Phase::Deboarding);
  run(t, 103.5, 30, [](double at) { return taxiing(at, 20, 103.5); });
  EXPECT_EQ(t.phase, Phase::Deboarding);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

using testing::airborne_at;
using testing::at_time;
using testing::codes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::run;

// The gear argument should match the samples that follow, or a gear event joins the ones under
// test. Cruise and highest altitude both start at alt, so a step climb or descent is measured from
// there.
Tracker cruising(double alt, double lat = 0.0, double lon = -30.0, bool gear = false) {
  Tracker t = make_tracker("ZBBB", "ZYYY", std::nullopt, 350);
  SimState first = airborne_at(100, alt);
  first.gear_down = gear;
  first.lat = lat;
  first.lon = lon;
  tracker_step(t, first);
  t.phase = Phase::Cruise;
  t.oooi.off = Mark{};
  t.off_clock = -600;
  t.cruise_alt_ft = alt;
  t.max_alt_ft = alt;
  return t;
}

// vs is not worked out from alt, so callers that change the altitude pass the rate that fits its
// slope.
SimState clean(double at, double alt, double vs = 0) {
  SimState s = airborne_at(at, alt);
  s.gear_down = false;
  s.vs_fpm = vs;
  return s;
}

TEST(PhaseMachineCruise, StepClimbThenTopOfDescent) {
  Tracker t = cruising(35000);
  auto ev = run(t, 100, 60.5, [](double at) { return clean(at, 37000); });
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::StepClimb));
  EXPECT_EQ(ev[0].message, "Step climb FL350 to FL370");
  EXPECT_EQ(t.cruise_alt_ft, 37000.0);
  // Descending at 1,800 ft/min: the smoothed rate passes -500 after a few
  // seconds; TOP_OF_DESCENT 20 s later, stamped when the hold began.
  ev = run(t, 160.5, 40, [](double at) { return clean(at, 35500 - (at - 160.5) * 30, -1800); });
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::TopOfDescent));
  // The message names the cruise altitude reached by the step climb, not the 35500 ft from which
  // the descent samples start.
  EXPECT_EQ(ev[0].message, "Top of descent, FL370");
  EXPECT_EQ(t.phase, Phase::Descent);
}

TEST(PhaseMachineApproach, NearTheArrivalReportsItsDistance) {
  const geo::Airport* zyyy = geo::find_airport("ZYYY");
  // 30 / 60 of a degree of latitude is 30 nm. vs_smooth is preset so the descent rate need not
  // build up first, and with the gear up at 9000 ft it is nearness that brings on the approach.
  Tracker t = cruising(9000, zyyy->lat + 30.0 / 60, zyyy->lon);
  t.phase = Phase::Descent;
  t.vs_smooth = -1000;
  auto near = [&](double at) {
    SimState s = clean(at, 9000, -1000);
    s.lat = zyyy->lat + 30.0 / 60;
    s.lon = zyyy->lon;
    return s;
  };
  auto ev = run(t, 100, 5.1, near);
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::Approach));
  EXPECT_EQ(ev[0].message, "Approach, 9000 ft");
  EXPECT_EQ(std::get<double>(ev[0].data->at("arrDistanceNm")), 30.0);
  // An arrival not in the table is never near and gives no distance; the
  // configured test (gear down below 5,000 ft) still finds the approach.
  Tracker u = cruising(4000, 0.0, -30.0, true);
  u.plan.arr_icao = "NOPE";
  u.phase = Phase::Descent;
  ev = run(u, 100, 5.1, [](double at) {
    SimState s = clean(at, 4000, -700);
    s.gear_down = true;
    return s;
  });
  ASSERT_THAT(codes(ev), ::testing::Contains(EventCode::Approach));
  EXPECT_FALSE(ev.back().data->contains("arrDistanceNm"));
}

TEST(PhaseMachineApproach, GoAroundThenNoApproachForThirtySeconds) {
  Tracker t = cruising(1000, 0.0, -30.0, true);
  t.phase = Phase::Approach;
  t.approach_min_agl = 1000;
  // Climbing away from 300 ft at 1,500 ft/min.
  auto climb = [](double at) {
    SimState s = clean(at, 300 + (at - 100) * 25, 1500);
    s.gear_down = true;
    return s;
  };
  // This sample lowers the preset minimum of 1000 ft to 300, the height the message names. The
  // climb then gains 25 ft/s, which is 1500 ft/min, and reaches 925 ft after 25 s.
  SimState low = clean(100, 300, -700);
  low.gear_down = true;
  tracker_step(t, low);
  auto ev = run(t, 100, 25, climb);
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::GoAround));
  EXPECT_EQ(ev[0].message, "Go-around from 300 ft AGL");
  EXPECT_EQ(t.phase, Phase::GoAround);
  // Level at 1,500 ft with the gear down: configured, but not before 30 s.
  const double go_around_at = t.td_clock;
  // In this phase td_clock holds the flight clock at the go-around, and the 30 s wait is counted
  // from it.
  auto level = [](double at) {
    SimState s = clean(at, 1500, -150);
    s.gear_down = true;
    return s;
  };
  ev = run(t, 125, 60, level);
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::Approach));
  EXPECT_GE(t.clock - go_around_at, 30.0);
}

TEST(PhaseMachineApproach, ClimbAwayAfterAGoAroundRestartsTheClimb) {
  Tracker t = cruising(6000);
  t.phase = Phase::GoAround;
  t.vs_smooth = 2000;
  t.td_clock = t.clock;
  // Both altitudes are left high from the earlier cruise. If the highest one were carried over,
  // the next top of climb would name FL350 although the aircraft had climbed back to far less.
  t.cruise_alt_ft = 35000;
  t.max_alt_ft = 35000;
  auto ev = run(t, 100, 30.5, [](double at) { return clean(at, 6000 + (at - 100) * 30, 1800); });
  EXPECT_THAT(ev, IsEmpty());
  EXPECT_EQ(t.phase, Phase::Climb);
  // The highest altitude starts again from the climb-away.
  EXPECT_NEAR(t.max_alt_ft, 6000 + 30.5 * 30, 1.0);
}

TEST(PhaseMachine, TouchdownTimeSaturatesInsteadOfOverflowing) {
  SimState la = airborne_at(100, 50);
  la.vs_fpm = -60;  // 1 ft/s: never down within the interval, so R = 1
  // 50 ft at 1 ft/s would take 50 s, so the fraction is capped at 1 and contact falls on the
  // ground sample itself. Its time is the largest 64-bit value, which a double rounds up to 2^63,
  // one too many to convert back; the result must stay at the maximum. The log text for such a
  // time falls back to the epoch.
  Tracker t = on_final(la);
  SimState td = at_time(101);
  td.at_ms = std::numeric_limits<std::int64_t>::max();
  tracker_step(t, td);
  EXPECT_EQ(t.landing->at_ms, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(t.log.back().at, "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace tarnel
