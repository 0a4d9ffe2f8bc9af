// Whole flights from the scenario player through the tracker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

#include "base/json.h"
#include "scenario/flight_scenario.h"
#include "tracker/tracker_json.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

using scenario::Variant;
using E = EventCode;

// The level 350 becomes a target altitude of 35000 ft, which the cruise altitude check in the
// golden test relies on. An omitted alternate leaves the plan without one, and that changes the
// wording of a diversion message.
Tracker fresh(const scenario::Options& o, std::optional<std::string> alt = std::nullopt) {
  return make_tracker(o.dep, o.arr, std::move(alt), 350);
}

// Takes the tracker by value, so the caller's object stays as it was and the flown copy is
// returned. The events returned by each step are dropped because the tests read them back from the
// tracker's own log. Samples must go in flight order, since each step builds on the state the last
// one left.
Tracker fly(const scenario::Flight& f, Tracker t) {
  for (const SimState& s : f.samples) tracker_step(t, s);
  return t;
}

// The codes that carry the flight's story (systems and lights left out).
std::vector<EventCode> story(const Tracker& t) {
  // Codes such as HardLanding, Overspeed, Stall and LightsStrobe are kept although no expected
  // story lists them: if the tracker logs one on a scenario flight, the exact comparison fails.
  // Dropping a code from this set would hide it from the variant tests.
  static const std::set<EventCode> kept = {E::Out,
                                           E::Off,
                                           E::On,
                                           E::In,
                                           E::BoardingStart,
                                           E::BoardingDone,
                                           E::PushbackStart,
                                           E::PushbackDone,
                                           E::TaxiStart,
                                           E::TakeoffRoll,
                                           E::RejectedTakeoff,
                                           E::TopOfClimb,
                                           E::StepClimb,
                                           E::TopOfDescent,
                                           E::Approach,
                                           E::GoAround,
                                           E::Touchdown,
                                           E::Bounce,
                                           E::RunwayVacated,
                                           E::Diversion,
                                           E::Paused,
                                           E::Resumed,
                                           E::SimRate,
                                           E::Slew,
                                           E::Teleport,
                                           E::SimReset,
                                           E::GroundReposition,
                                           E::Crash,
                                           E::HardLanding,
                                           E::Tailstrike,
                                           E::LightsStrobe,
                                           E::Overspeed,
                                           E::Stall,
                                           E::SpeedBelow10k,
                                           E::LightsLandingBelow10k,
                                           E::RefuelAirborne};
  std::vector<EventCode> out;
  for (const auto& e : t.log) {
    if (kept.contains(e.code)) out.push_back(e.code);
  }
  return out;
}

// The opening shared by variants whose departure goes normally. The rejected takeoff and the
// unknown doors rows spell out their own, because their differences fall inside this stretch.
const std::vector<EventCode> kDeparture = {E::BoardingStart, E::BoardingDone, E::Out,
                                           E::PushbackStart, E::PushbackDone, E::TaxiStart,
                                           E::TakeoffRoll,   E::Off,          E::TopOfClimb};
// On comes before Touchdown, and other events can fall between the two: a bounced landing logs On,
// Bounce, Touchdown, and a diverted one On, Diversion, Touchdown. Those rows therefore cannot
// reuse this list.
const std::vector<EventCode> kArrival = {E::TopOfDescent, E::Approach,      E::On,
                                         E::Touchdown,    E::RunwayVacated, E::In};

// Joins named lists and inline braces in the order given. For the 4x rate case, nine departure
// codes, one SimRate and six arrival codes make 16 expected entries.
std::vector<EventCode> concat(std::initializer_list<std::vector<EventCode>> parts) {
  std::vector<EventCode> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Compares the unfiltered log, so a systems event that appears, disappears or moves fails here
// even when the story of the flight is unchanged. The later checks tie the tracker's results to
// figures the player reports about the same flight.
TEST(FlightScenario, FullFlightGivesTheGoldenSequence) {
  scenario::Options o;
  const scenario::Flight f = scenario::generate_flight(o);
  const Tracker t = fly(f, fresh(o));

  std::vector<EventCode> all;
  for (const auto& e : t.log) all.push_back(e.code);
  EXPECT_THAT(all, ::testing::ElementsAreArray({E::BoardingStart,
                                                E::DoorsClosed,
                                                E::BoardingDone,
                                                E::BeaconOn,
                                                E::EngineStart,
                                                E::EngineStart,
                                                E::Out,
                                                E::PushbackStart,
                                                E::PushbackDone,
                                                E::Flaps,
                                                E::TaxiStart,
                                                E::TakeoffRoll,
                                                E::Off,
                                                E::GearUp,
                                                E::Flaps,
                                                E::TopOfClimb,
                                                E::TopOfDescent,
                                                E::Approach,
                                                E::Flaps,
                                                E::GearDown,
                                                E::Flaps,
                                                E::On,
                                                E::Touchdown,
                                                E::RunwayVacated,
                                                E::Flaps,
                                                E::ParkingBrakeSet,
                                                E::EngineShutdown,
                                                E::In,
                                                E::BeaconOff,
                                                E::DoorsOpen}));
  // Deboarding is reached after the doors open, the last event above; with doors that are never
  // reported the flight ends at OnBlock instead.
  EXPECT_EQ(t.phase, Phase::Deboarding);

  // ASSERT rather than EXPECT, because the lines below dereference these optionals and the test
  // must stop if one is empty.
  ASSERT_TRUE(t.oooi.out && t.oooi.off && t.oooi.on && t.oooi.in);
  EXPECT_LT(t.oooi.out->at_ms, t.oooi.off->at_ms);
  EXPECT_LT(t.oooi.off->at_ms, t.oooi.on->at_ms);
  EXPECT_LT(t.oooi.on->at_ms, t.oooi.in->at_ms);
  EXPECT_GT(t.oooi.out->fuel_kg, t.oooi.in->fuel_kg);

  ASSERT_TRUE(t.landing);
  EXPECT_EQ(t.landing->airport, "ZYYY");
  EXPECT_EQ(t.landing->bounces, 0u);
  // The tracker works the landing out from samples, so it is allowed to differ from the player's
  // own touchdown by 60 fpm and 200 ms.
  EXPECT_NEAR(t.landing->rate_fpm, *f.touchdown_fpm, 60.0);
  EXPECT_NEAR(static_cast<double>(t.landing->at_ms), static_cast<double>(*f.touchdown_ms), 200);
  EXPECT_GT(t.landing->g, 1.0);
  EXPECT_LT(t.landing->g, 1.3);
  EXPECT_EQ(t.actual_arr_icao, "ZYYY");
  EXPECT_FALSE(t.diverted);
  // The tight check compares with the distance the player says it flew. The loose one below is
  // independent of the player, so an error common to tracker and player would still show.
  EXPECT_NEAR(t.distance_nm, f.airborne_nm, 0.01);
  EXPECT_NEAR(t.distance_nm, 344, 10);  // the great circle ZBBB to ZYYY is about 340 nm
  // An absent value turns into 0 and fails the comparison, where dereferencing an empty optional
  // would be undefined.
  EXPECT_NEAR(t.cruise_alt_ft.value_or(0), 35000.0, 100.0);
  EXPECT_GT(t.zfw_kg.value_or(0), 0.0);
}

// Rows are filled by position, so the order of the fields matters. The last two have defaults and
// most rows stop after the phase; the bounce row has to write std::nullopt for the alternate just
// to reach its count of 1.
struct VariantCase {
  const char* name;
  Variant variant;
  std::vector<EventCode> story;
  Phase final_phase;
  std::optional<std::string> alt = std::nullopt;
  std::uint32_t bounces = 0;
};

TEST(FlightScenario, Variants) {
  // Two rows end differently from the rest. The crash logs On, Touchdown and RunwayVacated but no
  // In, so the phase stays at TaxiIn. With unknown doors there are no boarding events and the
  // phase stops at OnBlock. A rejected takeoff shows TakeoffRoll twice, once before and once after
  // RejectedTakeoff.
  const VariantCase cases[] = {
      {"go-around", Variant::GoAround,
       concat({kDeparture,
               {E::TopOfDescent, E::Approach, E::GoAround, E::Approach, E::On, E::Touchdown,
                E::RunwayVacated, E::In}}),
       Phase::Deboarding},
      {"bounce", Variant::Bounce,
       concat({kDeparture,
               {E::TopOfDescent, E::Approach, E::On, E::Bounce, E::Touchdown, E::RunwayVacated,
                E::In}}),
       Phase::Deboarding, std::nullopt, 1},
      {"touch-and-go", Variant::TouchAndGo,
       concat({kDeparture,
               {E::TopOfDescent, E::Approach, E::On, E::Touchdown, E::GoAround, E::Approach, E::On,
                E::Touchdown, E::RunwayVacated, E::In}}),
       Phase::Deboarding},
      {"rejected takeoff", Variant::RejectedTakeoff,
       concat({{E::BoardingStart, E::BoardingDone, E::Out, E::PushbackStart, E::PushbackDone,
                E::TaxiStart, E::TakeoffRoll, E::RejectedTakeoff, E::TakeoffRoll, E::Off,
                E::TopOfClimb},
               kArrival}),
       Phase::Deboarding},
      {"diversion", Variant::Diversion,
       concat({kDeparture,
               {E::TopOfDescent, E::Approach, E::On, E::Diversion, E::Touchdown, E::RunwayVacated,
                E::In}}),
       Phase::Deboarding},
      {"diversion to the alternate", Variant::Diversion,
       concat({kDeparture,
               {E::TopOfDescent, E::Approach, E::On, E::Diversion, E::Touchdown, E::RunwayVacated,
                E::In}}),
       Phase::Deboarding, "ZYYK"},
      {"pause with a move", Variant::PauseWithMove,
       concat({kDeparture, {E::Paused, E::Resumed, E::Teleport}, kArrival}), Phase::Deboarding},
      {"4x sim rate", Variant::SimRate4x, concat({kDeparture, {E::SimRate}, kArrival}),
       Phase::Deboarding},
      {"crash", Variant::Crash,
       concat({kDeparture,
               {E::TopOfDescent, E::Approach, E::Crash, E::On, E::Touchdown, E::RunwayVacated}}),
       Phase::TaxiIn},
      {"slew", Variant::Slew, concat({kDeparture, {E::Slew}, kArrival}), Phase::Deboarding},
      {"unknown doors", Variant::UnknownDoors,
       concat({{E::Out, E::PushbackStart, E::PushbackDone, E::TaxiStart, E::TakeoffRoll, E::Off,
                E::TopOfClimb},
               kArrival}),
       Phase::OnBlock},
  };
  for (const VariantCase& c : cases) {
    // The rows share the same assertion lines, so the name is what tells which variant failed.
    SCOPED_TRACE(c.name);
    scenario::Options o;
    o.variant = c.variant;
    const scenario::Flight f = scenario::generate_flight(o);
    const Tracker t = fly(f, fresh(o, c.alt));
    EXPECT_EQ(story(t), c.story);
    EXPECT_EQ(t.phase, c.final_phase);
    // A crashed flight is judged by its story and phase alone; the landing and distance checks
    // below are for the other variants.
    if (c.variant == Variant::Crash) continue;
    // A failed ASSERT leaves the whole test, so the rows after this one would not run.
    ASSERT_TRUE(t.landing);
    EXPECT_EQ(t.landing->bounces, c.bounces);
    EXPECT_NEAR(t.distance_nm, f.airborne_nm, 0.05);
    // Returns a copy of the first event with the code; later ones with the same code are not
    // looked at.
    const auto find = [&](EventCode code) {
      const auto it =
          std::find_if(t.log.begin(), t.log.end(), [&](const auto& e) { return e.code == code; });
      // Dereferencing the end iterator would be undefined. The exception makes a missing event
      // fail the test instead.
      if (it == t.log.end()) throw std::runtime_error("event missing");
      return *it;
    };
    // Both diversion rows land at ZYYK, and only the plan differs: the message speaks of an
    // alternate when the plan named one. The In event carries the phase Diverted although the
    // flight later moves on to Deboarding, so the phase is read from the event and not from the
    // finished tracker.
    if (c.variant == Variant::Diversion) {
      EXPECT_EQ(t.actual_arr_icao, "ZYYK");
      EXPECT_TRUE(t.diverted);
      EXPECT_EQ(find(E::Diversion).message,
                c.alt ? "Diverted to alternate ZYYK" : "Diverted to ZYYK");
      EXPECT_EQ(find(E::In).phase, Phase::Diverted);
    }
    if (c.variant == Variant::UnknownDoors) {
      // Both at() and std::get throw on a missing key or another type, so the entry has to be
      // present and hold a real bool.
      EXPECT_EQ(std::get<bool>(find(E::Out).data->at("doorsKnown")), false);
    }
    if (c.variant == Variant::PauseWithMove) {
      EXPECT_EQ(find(E::Teleport).message, "Aircraft moved while paused, 2 nm");
    }
    if (c.variant == Variant::SimRate4x) {
      EXPECT_EQ(find(E::SimRate).message, "Simulation rate set to 4x");
    }
  }
}

// Two airfields share one reference point; the flight planned to the second
// one lands there, without a diversion.
TEST(FlightScenario, LandingAtAnAirportThatSharesItsPositionIsNoDiversion) {
  // Position alone cannot choose between two airfields at the same point, so the planned arrival
  // has to decide which code is recorded.
  scenario::Options o;
  o.dep = "ZYYY";
  o.arr = "ZBXJ";
  const scenario::Flight f = scenario::generate_flight(o);
  const Tracker t = fly(f, fresh(o));
  EXPECT_EQ(t.landing->airport, "ZBXJ");
  EXPECT_EQ(t.actual_arr_icao, "ZBXJ");
  EXPECT_FALSE(t.diverted);
  EXPECT_EQ(t.phase, Phase::Deboarding);
  // Diversion is among the codes story() keeps, so its absence here means it is absent from the
  // log too.
  EXPECT_THAT(story(t), ::testing::Not(::testing::Contains(E::Diversion)));
}

// The tracker saved and read back after every sample ends in the same state
// as the uninterrupted run.
class SaveAndReload : public ::testing::TestWithParam<Variant> {};

// One tracker stays in memory throughout, while the other is rebuilt from its text after each
// step. State that a later step needs but the stored form leaves out would make the two drift
// apart, for example a hold that has begun but not yet run its time.
TEST_P(SaveAndReload, AfterEverySampleChangesNothing) {
  scenario::Options o;
  o.variant = GetParam();
  o.spacing_s = 2.0;  // fewer samples: each reload parses the whole log
  const scenario::Flight f = scenario::generate_flight(o);
  const Tracker straight = fly(f, fresh(o));
  Tracker t = fresh(o);
  for (const SimState& s : f.samples) {
    tracker_step(t, s);
    // Replaces the whole tracker, so nothing carries over to the next sample except what was
    // written.
    t = parse_tracker(write_tracker(t));
  }
  // Compares text, which covers the log, holds and flags at once. The restored mark is not part of
  // the stored form and so plays no role here.
  EXPECT_EQ(write_tracker(t), write_tracker(straight));
}

INSTANTIATE_TEST_SUITE_P(FlightScenario, SaveAndReload,
                         ::testing::Values(Variant::Normal, Variant::PauseWithMove,
                                           Variant::TouchAndGo),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           // The returned text becomes part of the test name, which must be unique
                           // within the suite. A further variant needs its own case: falling
                           // through to the default would produce a second "Normal".
                           switch (info.param) {
                             case Variant::PauseWithMove:
                               return std::string("PauseWithMove");
                             case Variant::TouchAndGo:
                               return std::string("TouchAndGo");
                             default:
                               return std::string("Normal");
                           }
                         });

// A restart of the program in the middle of the cruise: the samples after it
// are stamped on a new monotonic clock that starts near zero.
TEST(FlightScenario, RestartWithANewMonotonicClockKeepsTheFlight) {
  scenario::Options o;
  const scenario::Flight f = scenario::generate_flight(o);
  const Tracker straight = fly(f, fresh(o));
  // The halfway sample is the first one stamped on the new clock.
  const std::size_t restart_at = f.samples.size() / 2;
  Tracker t = fresh(o);
  for (std::size_t i = 0; i < f.samples.size(); ++i) {
    SimState s = f.samples[i];
    // The restart sample gets t = 0.3 and the later ones keep their spacing: 5000.0 and 5000.1
    // would become 0.3 and 0.4. Wall time at_ms is left alone, so it runs on across the restart.
    // The loop changes a copy, because the original t of the restart sample is read again on each
    // later pass.
    if (i >= restart_at) s.t -= f.samples[restart_at].t - 0.3;
    // Reloading has to come before the step, so that the first sample on the new clock meets a
    // restored tracker, as after a real restart.
    if (i == restart_at) t = parse_tracker(write_tracker(t));
    tracker_step(t, s);
  }
  // Stops on a length mismatch, since the loop below indexes both logs with one counter.
  ASSERT_EQ(t.log.size(), straight.log.size());
  for (std::size_t i = 0; i < t.log.size(); ++i) {
    EXPECT_EQ(write_flight_event(t.log[i]), write_flight_event(straight.log[i]));
  }
  // Subtracting the offset rounds the sample times a little, so distance and clock get a small
  // tolerance, while the block times must match exactly.
  EXPECT_NEAR(t.distance_nm, straight.distance_nm, 1e-6);
  EXPECT_NEAR(t.clock, straight.clock, 1e-3);
  EXPECT_EQ(t.oooi, straight.oooi);
}

TEST(FlightScenario, PlayerIsDeterministicAndHonoursTheSampleCap) {
  scenario::Options o;
  // A cap well below a full flight, so that hitting it exactly shows the cap is what ended the
  // run.
  o.max_samples = 500;
  const auto a = scenario::generate_flight(o);
  const auto b = scenario::generate_flight(o);
  ASSERT_EQ(a.samples.size(), 500u);
  EXPECT_EQ(write_sim_state(a.samples.back()), write_sim_state(b.samples.back()));
  for (std::size_t i = 1; i < a.samples.size(); ++i) {
    // Monotonic time must grow with each sample, but wall time may stand still, as two close
    // samples can round to the same millisecond.
    EXPECT_GT(a.samples[i].t, a.samples[i - 1].t);
    EXPECT_GE(a.samples[i].at_ms, a.samples[i - 1].at_ms);
  }
  // An airport code the player does not know is refused with an exception and yields no flight.
  o.dep = "NOPE";
  EXPECT_THROW(scenario::generate_flight(o), std::invalid_argument);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

// Samples of random and broken values (NaN, infinities, huge numbers, jumps
// in time): the tracker never fails, its marks stay in order and its stored
// form reads back to the same text.
TEST(TrackerRobustness, RandomSamplesKeepTheTrackerSound) {
  // The fixed seed makes a failing run repeatable. It is not reset between the 20 trackers, so
  // each sees different samples, 8000 in total.
  std::mt19937_64 rng(42);
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             -0.0,
                             1e-300};
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_real_distribution<double> any(-1000, 1000);
  // One draw in ten gives a special value. The index 0 to 9 is taken modulo 7, so NaN and the two
  // infinities come up twice as often as the others. Otherwise the scale sets the range: 0.09
  // gives latitudes from -90 to 90.
  auto value = [&](double scale) {
    return pick(rng) == 0 ? specials[pick(rng) % std::size(specials)] : any(rng) * scale;
  };
  for (int run = 0; run < 20; ++run) {
    Tracker t = make_tracker("ZBBB", "ZBXJ", "ZYYY", 350);
    double time = 0;
    std::int64_t at = 1781596800000;
    for (int i = 0; i < 400; ++i) {
      SimState s;
      // Usually a step of 0 to 0.9 s, so repeated times occur. One time in ten it jumps either way
      // by up to 1000 s or by a special value; once NaN or an infinity gets in, time stays
      // non-finite for the rest of that run.
      time += pick(rng) == 0 ? value(1) : 0.1 * pick(rng);
      // Added as unsigned because rng() spans 64 bits: the sum wraps around, where signed overflow
      // would be undefined. The ordinary step is 100 ms.
      at = static_cast<std::int64_t>(static_cast<std::uint64_t>(at) +
                                     (pick(rng) == 0 ? rng() : 100));
      s.t = time;
      s.at_ms = at;
      s.lat = value(0.09);
      s.lon = value(0.18);
      s.alt_ft = s.press_alt_ft = s.ind_alt_ft = value(40);
      s.agl_ft = value(40);
      s.heading_true = value(0.36);
      s.gs_kt = value(0.5);
      s.ias_kt = value(0.3);
      s.vs_fpm = value(5);
      s.on_ground = pick(rng) < 5;
      s.parking_brake = pick(rng) < 2;
      s.fuel_kg = value(10);
      s.weight_kg = value(100);
      // The cast keeps the low byte, so the count runs from 0 to 255 and is drawn apart from the
      // running engines, which can outnumber it.
      s.engine_count = static_cast<std::uint8_t>(rng());
      s.engines_running = static_cast<std::uint8_t>(pick(rng) % 3);
      s.beacon = pick(rng) < 5;
      s.gear_down = pick(rng) < 5;
      s.flaps = value(0.001);
      s.pitch_deg = value(0.02);
      s.g_force = value(0.003);
      // Left unset in three samples of ten, so door state also switches between known and unknown
      // during a run.
      if (pick(rng) < 7) s.doors_open = pick(rng) < 5;
      s.paused = pick(rng) == 0;
      s.slew = pick(rng) == 0;
      s.pushback = pick(rng) == 0;
      s.overspeed = pick(rng) < 2;
      s.stall = pick(rng) < 2;
      s.crashed = pick(rng) == 0;
      s.sim_rate = pick(rng) < 8 ? 1.0 : value(0.01);
      s.transponder_on = pick(rng) < 5;
      tracker_step(t, s);
    }
    const std::string text = write_tracker(t);
    // Compares text and not trackers, because NaN is unequal to itself. A non-finite number is
    // written as null, and what null reads back as must be written as null again.
    EXPECT_EQ(write_tracker(parse_tracker(text)), text);
    for (const auto& e : t.log) {
      // The time text keeps its fixed width even after at_ms has wrapped to an extreme value.
      EXPECT_EQ(e.at.size(), 24u);
      // size() counts bytes and a UTF-8 character takes up to four, so 240 characters may need
      // 960.
      EXPECT_LE(e.message.size(), 240u * 4);
    }
  }
}

}  // namespace
}  // namespace tarnel
