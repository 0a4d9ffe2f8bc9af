/*
 * Steps a tracker through hand-made samples and checks which system and limit events come back,
 * with their text, data and time. A tracker gets one starting sample first; what follows is judged
 * as a change from earlier samples or as a condition that must hold for a time. Single samples go
 * to tracker_step, while run feeds ten samples a second and gathers the events of its steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "samples.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

using testing::airborne_at;
using testing::at_time;
using testing::codes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::run;

// Two engines that start within one sample give one event with the new count. The brake is on from
// the starting sample, so it adds no event of its own.
TEST(SystemChecks, EnginesCountedOncePerSample) {
  SimState s = at_time(100);
  s.parking_brake = true;
  s.engines_running = 0;
  Tracker t = testing::started(s);
  s.t = 101;
  s.engines_running = 2;
  auto ev = tracker_step(t, s);
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::EngineStart));
  EXPECT_EQ(ev[0].message, "Engine start, 2 of 2 running");
  s.t = 102;
  // With engine_count 0 the shutdown text has no total, and the later start text takes the running
  // count as its total, giving 1 of 1.
  s.engine_count = 0;
  s.engines_running = 1;
  ev = tracker_step(t, s);
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::EngineShutdown));
  EXPECT_EQ(ev[0].message, "Engine shutdown, 1 running");
  s.t = 103;
  s.engines_running = 0;
  tracker_step(t, s);
  s.t = 104;
  s.engines_running = 1;
  ev = tracker_step(t, s);
  EXPECT_EQ(ev[0].message, "Engine start, 1 of 1 running");
  EXPECT_EQ(std::get<double>(ev[0].data->at("running")), 1.0);
}

TEST(SystemChecks, DoorsOnlyBetweenKnownStates) {
  SimState s = at_time(100);
  s.parking_brake = true;
  Tracker t = testing::started(s);
  // The starting sample leaves the doors unknown, so the first true is no change. True to false
  // then closes, false to true opens, and the last two steps log nothing because one side of each
  // is unknown.
  const std::optional<bool> states[] = {true, false, true, std::nullopt, false};
  std::vector<EventCode> seen;
  for (int i = 0; i < 5; ++i) {
    s.t = 101 + i;
    s.doors_open = states[i];
    for (auto& e : tracker_step(t, s)) seen.push_back(e.code);
  }
  EXPECT_THAT(seen, ElementsAre(EventCode::DoorsClosed, EventCode::DoorsOpen));
}

TEST(SystemChecks, BrakeOnTheGroundGearInTheAir) {
  SimState g = at_time(100);
  Tracker t = testing::started(g);
  g.t = 101;
  g.parking_brake = true;
  g.gear_down = false;
  EXPECT_THAT(codes(tracker_step(t, g)), ElementsAre(EventCode::ParkingBrakeSet));
  SimState a = airborne_at(200, 3000);
  a.parking_brake = false;
  a.gear_down = true;
  Tracker air = testing::started(a);
  a.t = 201;
  a.parking_brake = true;
  a.gear_down = false;
  a.ind_alt_ft = 2999.6;
  const auto ev = tracker_step(air, a);
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::GearUp));
  EXPECT_EQ(std::get<double>(ev[0].data->at("altitudeFt")), 3000.0);
}

TEST(SystemChecks, FlapsAreLoggedOnceTheHandleSettles) {
  {
    SimState s = at_time(100);
    s.parking_brake = true;
    Tracker t = testing::started(s);
    // The handle jumps to 0.25 at 100.1 and is first seen at rest at 100.2, so the 2 s hold ends
    // at 102.2. The event bears that time, not the time of the jump.
    auto ev = run(t, 100, 3, [&](double at) {
      SimState n = at_time(at);
      n.parking_brake = true;
      n.flaps = 0.25;
      n.ias_kt = 0;
      return n;
    });
    ASSERT_THAT(codes(ev), ElementsAre(EventCode::Flaps));
    EXPECT_EQ(ev[0].message, "Flap handle 25%");
    EXPECT_EQ(std::get<double>(ev[0].data->at("handlePct")), 25.0);
    EXPECT_EQ(ev[0].at, ms_to_rfc3339(testing::kBaseMs + 102200));  // 2 s after it settled
  }
  for (double creep : {0.015, 0.002}) {
    SimState s = at_time(100);
    s.parking_brake = true;
    Tracker t = testing::started(s);
    // Creeping 0.015 per sample never settles; a total change of 0.02 is no change.
    auto ev = run(t, 100, 5, [&](double at) {
      SimState n = at_time(at);
      n.parking_brake = true;
      // At 0.015 per sample the handle is still moving, at 0.75, when the run ends. At 0.002 it
      // stops at 0.02 after one second and rests for four, well past the hold, yet is not logged.
      n.flaps = std::min(creep * (at - 100) * 10, creep == 0.015 ? 1.0 : 0.02);
      return n;
    });
    EXPECT_THAT(ev, IsEmpty()) << creep;
  }
}

TEST(LimitChecks, RefuelInFlight) {
  SimState a = airborne_at(100, 20000);
  Tracker t = testing::started(a);
  t.phase = Phase::Cruise;
  // 60 above the lowest value; then 50.5 (printed with ties to even, data
  // rounded away from zero); then exactly 50, which is not more than 50.
  const double fuels[] = {5000, 4990, 5050, 5040, 5090.5, 5100, 5140.5};
  // 5050 is 60 above the low of 4990 and is logged, and the low starts again from there. It falls
  // to 5040, so 5090.5 is 50.5 above it. Without the second restart, 5140.5 would be 100.5 above
  // 5040 and give a third event.
  EventList events;
  for (int i = 0; i < 7; ++i) {
    SimState s = airborne_at(101 + i, 20000);
    s.fuel_kg = fuels[i];
    for (auto& e : tracker_step(t, s)) events.push_back(e);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "Fuel increased by 60 kg in flight");
  EXPECT_EQ(std::get<double>(events[0].data->at("addedKg")), 60.0);
  EXPECT_EQ(events[1].message, "Fuel increased by 50 kg in flight");
  EXPECT_EQ(std::get<double>(events[1].data->at("addedKg")), 51.0);
  SimState g = at_time(200);
  tracker_step(t, g);
  EXPECT_FALSE(t.airborne_fuel_min);
}

// set is applied to each sample of the run, and expected is the whole list of events.
struct LimitCase {
  const char* name;
  std::function<void(SimState&)> set;
  double seconds;
  std::vector<EventCode> expected;
};

// Overspeed must last 2 s, a stall 1 s, speed below 10000 ft 10 s and lights off 30 s; 10 s of
// overspeed still gives one event. Durations such as 2.05 go just past the limit because the hold
// counts from the first sample of the run, at 100.1.
TEST(LimitChecks, HoldTimesAndOncePerExcursion) {
  const LimitCase cases[] = {
      {"overspeed 1.5 s", [](SimState& s) { s.overspeed = true; }, 1.5, {}},
      {"overspeed 2 s", [](SimState& s) { s.overspeed = true; }, 2.05, {EventCode::Overspeed}},
      {"overspeed 10 s", [](SimState& s) { s.overspeed = true; }, 10, {EventCode::Overspeed}},
      {"stall 1 s", [](SimState& s) { s.stall = true; }, 1.05, {EventCode::Stall}},
      {"265 kt at 9500 ft",
       [](SimState& s) {
         s.ias_kt = 265;
         s.ind_alt_ft = 9500;
       },
       10.05,
       {EventCode::SpeedBelow10k}},
      {"265 kt at 10000 ft",
       [](SimState& s) {
         s.ias_kt = 265;
         s.ind_alt_ft = 10000;
       },
       20,
       {}},
      {"260 kt at 9500 ft",
       [](SimState& s) {
         s.ias_kt = 260;
         s.ind_alt_ft = 9500;
       },
       20,
       {}},
      {"lights off 29 s",
       [](SimState& s) {
         s.landing_lights = false;
         s.ind_alt_ft = 5000;
       },
       29,
       {}},
      {"lights off 30 s",
       [](SimState& s) {
         s.landing_lights = false;
         s.ind_alt_ft = 5000;
       },
       30.05,
       {EventCode::LightsLandingBelow10k}},
      {"lights off, altitude NaN",
       [](SimState& s) {
         s.landing_lights = false;
         // NaN makes the altitude comparison false, so an unknown altitude logs nothing however
         // long it lasts.
         s.ind_alt_ft = std::nan("");
       },
       40,
       {}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimState a = airborne_at(100, 20000);
    a.ind_alt_ft = 20000;
    Tracker t = testing::started(a);
    const auto ev = run(t, 100, c.seconds, [&](double at) {
      SimState s = airborne_at(at, 20000);
      s.ind_alt_ft = 20000;
      c.set(s);
      return s;
    });
    EXPECT_EQ(codes(ev), c.expected);
  }
}

TEST(LimitChecks, ReArmAfterTheConditionClears) {
  SimState a = at_time(100);
  Tracker t = testing::started(a);
  // Overspeed applies on the ground too; off for one sample re-arms it.
  auto on = [](double at) {
    SimState s = at_time(at);
    s.overspeed = true;
    s.ias_kt = 99.6;
    return s;
  };
  auto ev = run(t, 100, 3, on);
  // This one clear sample allows the second event; without it both runs would be a single
  // excursion.
  tracker_step(t, at_time(103.1));
  auto ev2 = run(t, 103.1, 3, on);
  ASSERT_THAT(codes(ev), ElementsAre(EventCode::Overspeed));
  ASSERT_THAT(codes(ev2), ElementsAre(EventCode::Overspeed));
  EXPECT_EQ(ev[0].message, "Overspeed at 100 kt");
  // A stall warning on the ground never logs.
  auto stall = run(t, 106.1, 5, [](double at) {
    SimState s = at_time(at);
    s.stall = true;
    return s;
  });
  EXPECT_THAT(stall, IsEmpty());
}

}  // namespace
}  // namespace tarnel
