// The airline server failing in its ways while a flight is flown and filed through the
// console: down for the middle of the flight, bursts of 5xx answers, connections reset in
// the middle of a POST, down while the pilot files, and the console itself killed while it
// files, at twenty random moments of a flight with the server flapping, and in the flare. In
// every case nothing is lost, nothing acknowledged is sent again and the server takes one
// completion.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>

#include "console_flight.h"
#include "flight/active_flight.h"
#include "flight/flight_view.h"
#include "store/store.h"

namespace tarnel::test {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

constexpr const char* kSavedForLater =
    "Your report is saved and will be filed automatically when Tarnel Airlines is reachable.";

// Starts the flight on the bid with a signed-in console.
std::string board(ConsoleFlight& f) {
  f.launch();
  f.sign_in();
  return f.start_on_bid();
}

// Files the flight while the completion cannot get through: the pilot is told the report
// waits, and the console's sender files it once the server takes it.
void file_later(ConsoleFlight& f, const std::function<void()>& server_back) {
  const json::Value filed = f.file();
  EXPECT_EQ(filed["ok"], false) << json::dump(filed);
  EXPECT_EQ(filed["error"], kSavedForLater) << json::dump(filed);
  auto view = f.call("get_flight");
  ASSERT_TRUE(view);
  const json::Value& filing = (*view)["value"]["filing"];
  if (filing != true) {
    // With the server already answering, the console's sender (its first retry 1 to 2 s of
    // the console's 60x time away) can file the report before this question arrives: then
    // the flight is gone and the server holds a completion beyond the refused one.
    EXPECT_TRUE(filing.is_null() && f.flights.routes().complete.calls() > 1) << json::dump(*view);
  }
  server_back();
  EXPECT_TRUE(f.wait_no_flight(60s));
}

TEST(ConsoleFlightFaults, ServerDownForTheMiddleOfTheFlight) {
  ConsoleFlight f;
  const std::string pirep = board(f);
  ASSERT_FALSE(pirep.empty());
  const std::size_t n = f.samples.size();
  std::size_t reports_when_down = 0;
  f.fly(1, n, [&](std::size_t played) {
    if (played >= n / 4 && played < 3 * n / 4 && reports_when_down == 0) {
      f.flights.set_down(true);
      reports_when_down = f.flights.routes().reports.calls();
    }
    if (played >= 3 * n / 4) f.flights.set_down(false);
  });
  // The console kept trying through the outage (its back-off stops at 64 s of its time).
  EXPECT_GT(f.flights.routes().reports.calls(), reports_when_down + 10);
  const json::Value filed = f.file();
  ASSERT_EQ(filed["ok"], true) << json::dump(filed);
  EXPECT_TRUE(f.wait_no_flight(10s));
  f.expect_all_delivered(pirep);
}

TEST(ConsoleFlightFaults, BurstsOfServerErrors) {
  ConsoleFlight f;
  const std::string pirep = board(f);
  ASSERT_FALSE(pirep.empty());
  const std::size_t n = f.samples.size();
  std::size_t next_burst = n / 10;
  f.fly(1, n, [&](std::size_t played) {
    if (played < next_burst) return;
    // Once, the token is refused first: the console signs the batch again with a new one.
    if (next_burst == n / 10) f.flights.routes().reports.enqueue(Reply::empty(401));
    next_burst += n / 10;
    for (int status : {500, 502, 503, 504, 503})
      f.flights.routes().reports.enqueue(Reply::json(status, R"({"error":"Try again later."})"));
  });
  EXPECT_GE(f.airline.refresh_grants(), 1u);
  for (int status : {503, 502, 500})
    f.flights.routes().complete.enqueue(Reply::json(status, R"({"error":"Try again later."})"));
  file_later(f, [] {});
  f.expect_all_delivered(pirep);
}

TEST(ConsoleFlightFaults, ConnectionsResetInTheMiddleOfAPost) {
  ConsoleFlight f;
  const std::string pirep = board(f);
  ASSERT_FALSE(pirep.empty());
  const std::size_t n = f.samples.size();
  std::size_t next_reset = n / 12;
  f.fly(1, n, [&](std::size_t played) {
    if (played < next_reset) return;
    next_reset += n / 12;
    f.flights.routes().reports.enqueue(Reply::close_connection());
    f.flights.routes().reports.enqueue(Reply::close_connection());
  });
  f.flights.routes().complete.enqueue(Reply::close_connection());
  // A connection closed before any answer is sent on again at once by the HTTP client when
  // it was a kept-alive one; otherwise the sender files later.
  const json::Value filed = f.file();
  if (filed["ok"] != true) {
    EXPECT_EQ(filed["error"], kSavedForLater) << json::dump(filed);
  }
  EXPECT_TRUE(f.wait_no_flight(60s));
  EXPECT_EQ(f.flights.routes().complete.calls(), 2u);
  f.expect_all_delivered(pirep);
}

TEST(ConsoleFlightFaults, FiledWhileTheServerIsDownThenItReturns) {
  ConsoleFlight f;
  const std::string pirep = board(f);
  ASSERT_FALSE(pirep.empty());
  const std::size_t n = f.samples.size();
  // Down from the approach on: the last reports wait with the filing.
  f.fly(1, n, [&](std::size_t played) {
    if (played >= n * 9 / 10) f.flights.set_down(true);
  });
  file_later(f, [&] {
    f.pump(1s);  // a few of the sender's tries meet the closed server
    f.flights.set_down(false);
  });
  f.expect_all_delivered(pirep);
}

TEST(ConsoleFlightFaults, KilledWhileFilingAndStartedAgain) {
  ConsoleFlight f;
  // The filing across the kill is at stake here, over a flight flown without faults: how
  // evenly a loaded machine lets the console report positions is not. Rows lost across the
  // kill still show: the console is seen holding them before it is killed.
  f.bound_gaps = false;
  const std::string pirep = board(f);
  ASSERT_FALSE(pirep.empty());
  f.fly(1, f.samples.size());
  // The completion goes out and is never answered: the console dies waiting for it.
  f.flights.routes().complete.enqueue(Reply::never_answer());
  ASSERT_TRUE(f.wait_can_file());
  f.note_queued();
  f.send("file_flight", json::Value{{"notes", "Smooth ride."}});
  for (int i = 0; i < 400 && f.flights.routes().complete.calls() == 0; ++i) f.pump(25ms);
  ASSERT_EQ(f.flights.routes().complete.calls(), 1u);
  const std::size_t before = f.flights.arrivals().size();
  f.kill();
  // Started again on the same folders, the console finds the filing and sends it.
  f.launch();
  EXPECT_TRUE(f.wait_no_flight(60s));
  EXPECT_EQ(f.flights.routes().complete.calls(), 2u);
  std::set<std::size_t> resendable;
  if (before > 0) resendable.insert(before - 1);
  f.expect_all_delivered(pirep, resendable);
}

// The server files the report, and the console dies before the answer comes: started
// again, the console finds the filing and goes to send it; the server answers that the
// flight is closed, and the console lets the flight go. What the console logged after the
// server had closed the flight (its new link to the simulator) has nowhere to go.
TEST(ConsoleFlightFaults, KilledAfterTheServerTookTheCompletion) {
  ConsoleFlight f;
  const std::string pirep = board(f);
  ASSERT_FALSE(pirep.empty());
  f.fly(1, f.samples.size());
  f.flights.set_completion_delay(60s);
  ASSERT_TRUE(f.wait_can_file());
  f.note_queued();
  f.send("file_flight", json::Value{{"notes", "Smooth ride."}});
  for (int i = 0; i < 400 && f.flights.completions(pirep).empty(); ++i) f.pump(25ms);
  ASSERT_EQ(f.flights.completions(pirep).size(), 1u);
  const std::size_t before = f.flights.arrivals().size();
  f.kill();
  f.noting = false;
  f.flights.set_completion_delay(0ms);
  f.launch();
  EXPECT_TRUE(f.wait_no_flight(60s));
  std::set<std::size_t> resendable;
  for (std::size_t i = before == 0 ? 0 : before - 1; i < before; ++i) resendable.insert(i);
  f.expect_all_delivered(pirep, resendable);
}

TEST(ConsoleFlightFaults, KilledAtTwentyRandomMomentsWithTheServerFlapping) {
  ConsoleFlight f;
  const std::string pirep = board(f);
  ASSERT_FALSE(pirep.empty());
  const std::size_t n = f.samples.size();
  std::mt19937 gen(20261216);
  std::set<std::size_t> kills;
  while (kills.size() < 20) kills.insert(std::uniform_int_distribution<std::size_t>(2, n - 2)(gen));
  // A console killed and started again misses the flight while it is away.
  f.gap_allowance_ms = 10 * 60000;
  std::set<std::size_t> resendable;
  std::size_t from = 1;
  std::bernoulli_distribution down(0.5);
  for (std::size_t at : kills) {
    f.fly(from, at, [&, from](std::size_t played) {
      // Down and up again every 200 samples (20 s of flight).
      f.flights.set_down(((from + played) / 200) % 3 == 1);
    });
    // Somewhere in the next report exchange or between two.
    f.pump(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(gen)));
    f.note_queued();
    const std::size_t before = f.flights.arrivals().size();
    f.kill();
    const std::size_t after = f.flights.arrivals().size();
    for (std::size_t i = before == 0 ? 0 : before - 1; i < after; ++i) resendable.insert(i);
    f.flights.set_down(down(gen));
    f.launch();
    // Started again, the console carries on with the stored flight.
    auto view = f.call("get_flight");
    ASSERT_TRUE(view);
    ASSERT_TRUE((*view)["value"].is_object()) << json::dump(*view);
    EXPECT_EQ((*view)["value"]["ctx"]["pirepId"], pirep);
    from = at;
  }
  f.fly(from, n);
  f.flights.set_down(false);
  const json::Value filed = f.file();
  if (filed["ok"] != true) {
    EXPECT_EQ(filed["error"], kSavedForLater) << json::dump(filed);
  }
  EXPECT_TRUE(f.wait_no_flight(60s));
  f.expect_all_delivered(pirep, resendable);
}

// Kills the console; the arrivals whose answer it may never have read.
std::set<std::size_t> kill_console(ConsoleFlight& f) {
  f.note_queued();
  const std::size_t before = f.flights.arrivals().size();
  f.kill();
  std::set<std::size_t> resendable;
  for (std::size_t i = before == 0 ? 0 : before - 1; i < f.flights.arrivals().size(); ++i)
    resendable.insert(i);
  return resendable;
}

// Killed in the flare, two seconds before the wheels touch, and started again once the
// aircraft rolls out: the console did not see the touchdown, so the landing is placed at the
// first sample it sees on the ground, with that sample's own vertical speed, not drawn
// between it and the flare sample saved before the kill.
TEST(ConsoleFlightFaults, KilledInTheFlareAndStartedAgainOnTheRunway) {
  ConsoleFlight f;
  const std::string pirep = board(f);
  ASSERT_FALSE(pirep.empty());
  const std::size_t n = f.samples.size();
  std::size_t td = n - 1;  // the first sample on the runway
  while (td > 1 && !(f.samples[td].on_ground && !f.samples[td - 1].on_ground)) --td;
  ASSERT_GT(td, n / 2);
  const std::size_t kill_at = td - 10;  // five samples a second: 2 s before the touchdown
  const std::size_t back_at = td + 25;  // 5 s after it
  ASSERT_LT(f.samples[kill_at].agl_ft, 50.0);
  f.gap_allowance_ms = 10 * 60000;
  f.fly(1, kill_at);
  f.pump(100ms);  // some seconds of the console's time: the flight is saved in the flare
  const std::set<std::size_t> resendable = kill_console(f);

  std::optional<ActiveFlight> saved;
  {
    auto store = Store::open(f.dir.path() / "acars.db");
    ASSERT_TRUE(store.ok());
    saved = load_active_flight(**store);
  }
  ASSERT_TRUE(saved && saved->tracker.last);
  ASSERT_FALSE(saved->tracker.last->on_ground) << "the flight was not saved in the flare";
  ASSERT_TRUE(saved->tracker.last_airborne);
  ASSERT_LT(saved->tracker.last_airborne->vs_fpm, -100.0);

  // The simulator holds the roll-out until the console has seen it.
  const SimState rolling = f.samples[back_at];
  ASSERT_TRUE(rolling.on_ground);
  f.xplane.set_state(rolling, SimAircraft{"B738", "LN-TNA", "Boeing 737-800"});
  f.launch();
  std::string phase;
  for (int i = 0; i < 200 && phase != "LANDING"; ++i) {
    auto view = f.call("get_flight");
    ASSERT_TRUE(view);
    if ((*view)["value"].is_object()) phase = (*view)["value"]["phase"].get<std::string>();
    if (phase != "LANDING") f.pump(50ms);
  }
  ASSERT_EQ(phase, "LANDING");
  f.fly(back_at + 1, n);
  const json::Value filed = f.file();
  ASSERT_EQ(filed["ok"], true) << json::dump(filed);
  EXPECT_TRUE(f.wait_no_flight(60s));
  f.expect_all_delivered(pirep, resendable);

  const std::vector<json::Value> completions = f.flights.completions(pirep);
  ASSERT_EQ(completions.size(), 1u);
  const json::Value& done = completions[0];
  EXPECT_EQ(done["landingRateFpm"].get<std::int64_t>(), std::llround(rolling.vs_fpm))
      << json::dump(done);
  EXPECT_GT(*parse_rfc3339_ms(done["onAt"].get<std::string>()), saved->tracker.last->at_ms)
      << json::dump(done);
}

// A sample of the cruise (level for a minute and a half), and the first one two minutes of
// flight later.
struct CruiseGap {
  std::size_t from = 0, to = 0;
};

CruiseGap cruise_gap(const std::vector<SimState>& samples) {
  std::size_t level = 1;
  while (level < samples.size() && samples[level].press_alt_ft < 24900.0) ++level;
  CruiseGap gap;
  gap.from = level;
  while (gap.from < samples.size() && samples[gap.from].t - samples[level].t < 90.0) ++gap.from;
  gap.to = gap.from;
  while (gap.to < samples.size() && samples[gap.to].t - samples[gap.from].t < 120.0) ++gap.to;
  return gap;
}

std::optional<ActiveFlight> saved_flight(const ConsoleFlight& f) {
  auto store = Store::open(f.dir.path() / "acars.db");
  if (!store.ok()) return std::nullopt;
  return load_active_flight(**store);
}

// Polls the console's flight view until `ready` holds for it.
bool wait_view(ConsoleFlight& f, const std::function<bool(const json::Value&)>& ready) {
  for (int i = 0; i < 400; ++i) {
    auto view = f.call("get_flight");
    if (!view) return false;
    const json::Value& v = (*view)["value"];
    if (v.is_object() && ready(v)) return true;
    f.pump(25ms);
  }
  return false;
}

bool wait_logged(ConsoleFlight& f, const std::string& code) {
  return wait_view(f, [&](const json::Value& v) {
    for (const auto& e : v["events"])
      if (e["code"] == code) return true;
    return false;
  });
}

// The console has seen the level-off; the simulator holds the aircraft level meanwhile.
bool wait_cruise(ConsoleFlight& f) {
  return wait_view(f, [](const json::Value& v) { return v["phase"] == "CRUISE"; });
}

// Every event the server took for the flight, once each, in the order of arrival.
std::vector<json::Value> delivered_events(ConsoleFlight& f) {
  std::vector<json::Value> events;
  std::set<std::string> texts;
  for (const auto& a : f.flights.arrivals()) {
    if (a.kind != "reports" && a.kind != "complete") continue;
    for (const auto& e : a.body["events"])
      if (texts.insert(json::dump(e)).second) events.push_back(e);
  }
  return events;
}

// One pause, and the aircraft never moved while paused: the report holds no reposition (as
// expect_all_delivered checks) and its distance is the flight's own, the two minutes flown
// while the console was closed included.
void expect_one_pause_and_the_whole_distance(ConsoleFlight& f, const std::string& pirep) {
  int pause_edges = 0;
  for (const auto& e : delivered_events(f))
    if (e["code"] == "PAUSED" || e["code"] == "RESUMED") ++pause_edges;
  EXPECT_EQ(pause_edges, 2) << "one PAUSED and one RESUMED";
  const std::vector<json::Value> completions = f.flights.completions(pirep);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_NEAR(static_cast<double>(completions[0]["distanceNm"].get<std::int64_t>()),
              f.airborne_nm(), 1.0);
}

// Boards and flies into the cruise, up to the first sample of the gap the console will be
// closed for.
void board_and_fly_into_the_cruise(ConsoleFlight& f, std::string& pirep, CruiseGap& gap) {
  pirep = board(f);
  ASSERT_FALSE(pirep.empty());
  gap = cruise_gap(f.samples);
  ASSERT_LT(gap.to, f.samples.size());
  for (std::size_t i = gap.from - 1; i <= gap.to; ++i) ASSERT_FALSE(f.samples[i].on_ground) << i;
  f.gap_allowance_ms = 10 * 60000;
  f.fly(1, gap.from);
  ASSERT_TRUE(wait_cruise(f));
}

// Flies from the end of the gap to the gate and files; the record must be whole, with one
// pause and the whole distance.
void fly_on_and_file(ConsoleFlight& f, const std::string& pirep, const CruiseGap& gap,
                     const std::set<std::size_t>& resendable) {
  f.fly(gap.to, f.samples.size());
  const json::Value filed = f.file();
  ASSERT_EQ(filed["ok"], true) << json::dump(filed);
  EXPECT_TRUE(f.wait_no_flight(60s));
  f.expect_all_delivered(pirep, resendable);
  expect_one_pause_and_the_whole_distance(f, pirep);
}

// Killed in the cruise; the aircraft flies on for two minutes with the console closed and
// the simulator is paused there. The console started again sees the pause for some 40 s of
// its time before the pilot carries on.
TEST(ConsoleFlightFaults, KilledInTheCruiseAndStartedAgainWhilePaused) {
  ConsoleFlight f;
  std::string pirep;
  CruiseGap gap;
  ASSERT_NO_FATAL_FAILURE(board_and_fly_into_the_cruise(f, pirep, gap));
  f.pump(100ms);  // some seconds of the console's time: the flight is saved in the cruise
  const std::set<std::size_t> resendable = kill_console(f);
  const std::optional<ActiveFlight> saved = saved_flight(f);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->tracker.phase, Phase::Cruise);
  ASSERT_FALSE(saved->tracker.flags.paused);

  f.fly(gap.from, gap.to);
  f.xplane.set_paused(true);
  f.launch();
  ASSERT_TRUE(wait_logged(f, "PAUSED"));
  f.pump(700ms);  // some 40 s of the console's time
  f.xplane.set_paused(false);
  ASSERT_TRUE(wait_logged(f, "RESUMED"));
  fly_on_and_file(f, pirep, gap, resendable);
}

// Paused in the cruise and killed some seconds later; the pause ends while the console is
// closed and the aircraft flies on for two minutes before the console is started again.
TEST(ConsoleFlightFaults, KilledWhilePausedAndStartedAgainAfterThePause) {
  ConsoleFlight f;
  std::string pirep;
  CruiseGap gap;
  ASSERT_NO_FATAL_FAILURE(board_and_fly_into_the_cruise(f, pirep, gap));
  f.xplane.set_paused(true);
  ASSERT_TRUE(wait_logged(f, "PAUSED"));
  f.pump(100ms);  // some seconds of paused samples
  const std::set<std::size_t> resendable = kill_console(f);
  const std::optional<ActiveFlight> saved = saved_flight(f);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->tracker.phase, Phase::Cruise);
  ASSERT_TRUE(saved->tracker.flags.paused && saved->tracker.pause_anchor);

  f.xplane.set_paused(false);
  f.fly(gap.from, gap.to);
  f.launch();
  ASSERT_TRUE(wait_logged(f, "RESUMED"));
  fly_on_and_file(f, pirep, gap, resendable);
}

// The generated taxi runs along the runway's line. Here the stand, the pushback and the taxi
// are turned a right angle to the left about the point where the aircraft lines up (the first
// sample with the strobes on): the taxi crosses the runway's line at its heading less 90
// degrees, and the aircraft turns onto the runway as the strobes go on. The line-up sample.
std::size_t taxi_at_right_angles_to_the_runway(std::vector<SimState>& samples) {
  std::size_t lineup = 0;
  while (lineup < samples.size() && !samples[lineup].strobe) ++lineup;
  if (lineup == samples.size()) return lineup;
  const SimState at = samples[lineup];
  const double east_per_lon = std::cos(at.lat * std::numbers::pi / 180.0);
  for (std::size_t i = 0; i < lineup; ++i) {
    SimState& s = samples[i];
    const double east = (s.lon - at.lon) * east_per_lon;
    const double north = s.lat - at.lat;
    s.lon = at.lon - north / east_per_lon;
    s.lat = at.lat + east;
    s.heading_true = std::fmod(s.heading_true + 270.0, 360.0);
  }
  return lineup;
}

// Killed in the taxi, with the strobes still off; the takeoff is flown while the console is
// closed and the simulator is paused in the climb. Started again during the pause, the
// console places the takeoff roll at the first sample after the pause, the first it sees the
// aircraft moving in: the roll carries that sample's heading and fuel, not those of the taxi
// sample saved before the kill, and the strobes, on since the line-up, are not logged off.
TEST(ConsoleFlightFaults, KilledInTheTaxiAndStartedAgainWhilePausedInTheClimb) {
  ConsoleFlight f;
  const std::size_t lineup = taxi_at_right_angles_to_the_runway(f.samples);
  ASSERT_LT(lineup, f.samples.size());
  std::size_t liftoff = lineup;
  while (liftoff < f.samples.size() && f.samples[liftoff].on_ground) ++liftoff;
  const std::size_t kill_at = lineup - 50;    // five samples a second: 10 s before the line-up
  const std::size_t back_at = liftoff + 150;  // paused 30 s after the lift-off
  ASSERT_LT(back_at, f.samples.size());
  ASSERT_GT(f.samples[kill_at].gs_kt, 5.0) << "not taxiing";
  ASSERT_FALSE(f.samples[kill_at].strobe);
  const SimState& climbing = f.samples[back_at - 1];  // where the simulator is paused
  ASSERT_FALSE(climbing.on_ground);
  ASSERT_TRUE(climbing.strobe);
  ASSERT_GT(
      std::fabs(std::remainder(climbing.heading_true - f.samples[kill_at].heading_true, 360.0)),
      45.0);

  const std::string pirep = board(f);
  ASSERT_FALSE(pirep.empty());
  f.gap_allowance_ms = 10 * 60000;
  f.fly(1, kill_at);
  f.pump(100ms);  // some seconds of the console's time: the flight is saved in the taxi
  const std::set<std::size_t> resendable = kill_console(f);
  const std::optional<ActiveFlight> saved = saved_flight(f);
  ASSERT_TRUE(saved && saved->tracker.last);
  ASSERT_EQ(saved->tracker.phase, Phase::TaxiOut);
  ASSERT_FALSE(saved->tracker.last->strobe);
  ASSERT_GT(
      std::fabs(std::remainder(saved->tracker.last->heading_true - climbing.heading_true, 360.0)),
      45.0);

  f.fly(kill_at, back_at);
  f.xplane.set_paused(true);
  f.launch();
  ASSERT_TRUE(wait_logged(f, "PAUSED"));
  f.pump(300ms);  // some seconds of the console's time
  f.xplane.set_paused(false);
  ASSERT_TRUE(wait_logged(f, "RESUMED"));
  f.fly(back_at, f.samples.size());
  const json::Value filed = f.file();
  ASSERT_EQ(filed["ok"], true) << json::dump(filed);
  EXPECT_TRUE(f.wait_no_flight(60s));
  f.expect_all_delivered(pirep, resendable);

  std::vector<json::Value> rolls;
  for (const auto& e : delivered_events(f)) {
    EXPECT_NE(e["code"], "LIGHTS_STROBE") << json::dump(e);
    if (e["code"] == "TAKEOFF_ROLL") rolls.push_back(e);
  }
  ASSERT_EQ(rolls.size(), 1u);
  EXPECT_EQ(rolls[0]["data"]["headingDeg"], std::round(climbing.heading_true))
      << json::dump(rolls[0]);
  EXPECT_EQ(rolls[0]["data"]["fuelKg"], std::round(climbing.fuel_kg)) << json::dump(rolls[0]);
}

}  // namespace
}  // namespace tarnel::test
