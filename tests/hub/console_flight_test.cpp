// The console with the stand-in X-Plane playing a light aircraft's flight and
// that flight seeded in the store: the "sim" and "flight" events follow it
// phase by phase, and the flight survives restarts and kills.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "console_process.h"
#include "flight/active_flight.h"
#include "scenario/light_flight.h"
#include "store/store.h"
#include "temp_dir.h"
#include "tracker/tracker_json.h"
#include "xplane/standin_xplane.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

ActiveFlight seeded_flight() {
  ActiveFlight f;
  f.ctx.pirep_id = "P-LIGHT-1";
  f.ctx.callsign = "TRN5";
  f.ctx.flight_number = "TN5";
  f.ctx.dep_icao = "KSJC";
  f.ctx.arr_icao = "KOAK";
  f.ctx.aircraft = AircraftRef{5, "N123AB", "C172", "C172", "KSJC", std::nullopt};
  f.ctx.sim_aircraft = "Cessna 172";
  f.ctx.network = OnlineNetwork::Offline;
  f.ctx.cruise_level = 35;
  f.ctx.started_at_ms = scenario::kStartMs;
  f.tracker = make_tracker("KSJC", "KOAK", std::nullopt, 35);
  return f;
}

class ConsoleFlight : public ::testing::Test {
 protected:
  void SetUp() override {
    // The airline server is a closed port here: nothing leaves the machine.
    std::ofstream(dir.path() / "settings.json") << R"({"baseUrlOverride":"http://127.0.0.1:9"})";
    auto store = Store::open(db());
    ASSERT_TRUE(store.ok());
    save_active_flight(**store, seeded_flight());
    xp.start();
  }
  std::filesystem::path db() const { return dir.path() / "acars.db"; }
  std::unique_ptr<test::ConsoleProcess> console() {
    return std::make_unique<test::ConsoleProcess>(
        std::vector<std::string>{CONSOLE_PATH, "--config-dir", dir.path().string(), "--data-dir",
                                 dir.path().string(), "--minimized", "--xplane-host", xp.host()});
  }
  void play(double speed, scenario::LightFlightOptions o = short_ground()) {
    xp.play(scenario::light_flight(o), kAircraft, speed);
  }
  static scenario::LightFlightOptions short_ground() {
    scenario::LightFlightOptions o;
    o.stand_s = 4;
    o.engine_s = 4;
    o.taxi_s = 12;
    return o;
  }

  // Only catches a console that no longer moves: a sanitised one on a busy machine can take
  // many seconds to start and connect.
  static constexpr std::chrono::seconds kStartLimit{60};
  inline static const SimAircraft kAircraft{"C172", "N123AB", "Cessna Skyhawk"};

  test::TempDir dir;
  standin::StandinXplane xp;
};

// Every event row of the flight, read past the batch limit.
std::multiset<std::string> queued_events(const std::filesystem::path& db) {
  std::multiset<std::string> out;
  sqlite3* h = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(db.c_str(), &h) == SQLITE_OK &&
      sqlite3_prepare_v2(h, "SELECT json FROM outbox WHERE pirep = 'P-LIGHT-1' AND kind = 'event'",
                         -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

std::string phase_of(const json::Value& line) {
  if (!line.contains("event") || line["event"] != "flight" || !line["payload"].is_object())
    return {};
  return line["payload"]["phase"].get<std::string>();
}

TEST_F(ConsoleFlight, EventsFollowTheFlightAndARestartResumesIt) {
  std::vector<std::string> phases;
  const auto note_phase = [&](const json::Value& l) {
    const std::string p = phase_of(l);
    if (!p.empty() && (phases.empty() || phases.back() != p)) phases.push_back(p);
    return p;
  };
  {
    // The aircraft stands at the gate until the console has connected, however long a busy
    // machine takes to start it; only then does the flight play, so the console sees all of it.
    const std::vector<SimState> flight = scenario::light_flight(short_ground());
    xp.set_state(flight.front(), kAircraft);
    auto c = console();
    ASSERT_TRUE(c->until(
        [&](const json::Value& l) {
          note_phase(l);
          return l.contains("event") && l["event"] == "sim" && l["payload"]["active"] == "XPLANE";
        },
        kStartLimit));
    play(2.0);
    auto climbing = c->until([&](const json::Value& l) { return note_phase(l) == "CLIMB"; });
    ASSERT_TRUE(climbing) << ::testing::PrintToString(phases);
  }  // the console ends here
  EXPECT_EQ(phases, (std::vector<std::string>{"PREFLIGHT", "TAXI_OUT", "TAKEOFF", "CLIMB"}));

  // The flight comes back after a restart with what it had logged, and goes on.
  auto stored = Store::open(db());
  std::optional<ActiveFlight> before = load_active_flight(**stored);
  ASSERT_TRUE(before);
  stored->reset();
  auto c = console();
  c->send(R"({"cmd":"get_flight","id":1})");
  auto answer = c->until([](const json::Value& l) { return l.contains("answer"); }, kStartLimit);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["value"]["ctx"]["pirepId"], "P-LIGHT-1");
  EXPECT_NE((*answer)["value"]["out"]["at"], nullptr);
  EXPECT_EQ((*answer)["value"]["phase"], "CLIMB");
  auto more = c->until([&](const json::Value& l) {
    return l.contains("event") && l["event"] == "flight" &&
           l["payload"]["events"].back()["message"] == "Connected to X-Plane";
  });
  EXPECT_TRUE(more);
}

TEST_F(ConsoleFlight, KilledAtRandomMomentsEveryRestartResumes) {
  scenario::LightFlightOptions o = short_ground();
  play(3.0, o);
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> delay_ms(0, 1500);
  const int kRuns = 24;
  std::optional<ActiveFlight> last;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    {
      auto c = console();
      // Wait until the flight is being tracked (a flight event), then some more.
      ASSERT_TRUE(c->until([](const json::Value& l) { return !phase_of(l).empty(); }, kStartLimit));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
      c->kill_now();
    }
    auto store = Store::open(db());
    ASSERT_TRUE(store.ok());
    std::optional<ActiveFlight> f = load_active_flight(**store);
    ASSERT_TRUE(f) << "the flight did not survive";
    EXPECT_EQ(f->ctx.pirep_id, "P-LIGHT-1");
    EXPECT_TRUE(f->tracker.restored);
    // Every event logged up to the last save is queued, and none twice.
    const std::multiset<std::string> queued = queued_events(db());
    for (const auto& e : f->tracker.log) {
      EXPECT_EQ(queued.count(write_flight_event(e)), 1u) << write_flight_event(e);
    }
    for (const auto& text : queued) EXPECT_EQ(queued.count(text), 1u) << text;
    last = f;
  }
  // The one flight went on across the kills: every start logged its connection.
  ASSERT_TRUE(last);
  EXPECT_GE(std::count_if(last->tracker.log.begin(), last->tracker.log.end(),
                          [](const FlightEvent& e) { return e.code == EventCode::SimConnected; }),
            kRuns - 1);
}

}  // namespace
}  // namespace tarnel
