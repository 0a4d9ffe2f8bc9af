/*
 * Builds what the app tests run on: rows written to or read from a SQLite store, and an
 * application set up on a headless shell with its hub and update services replaced. A test can
 * seed a store, start the app over it, call commands and then read the lines the shell wrote. Some
 * answers come from the pool and some from the main loop, so the calling thread drains that loop
 * while it waits, and once more at shutdown.
 */
#include "app_fixture.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <stdexcept>

#include "flight/active_flight.h"
#include "hub/standin_hub.h"
#include "updates/standin_updates.h"

namespace tarnel::test {

// The sample counts only when its JSON is an object: "null" leaves last_sample unset, while "{}"
// gives 0 ft on the ground. The phase must be a name parse_phase knows, because the result is
// unwrapped with value().
std::string stored_flight_json(const std::string& callsign, const std::string& phase,
                               const std::string& last_sample) {
  ActiveFlight f;
  f.ctx.pirep_id = "P-1";
  f.ctx.callsign = callsign;
  f.ctx.flight_number = "TN1";
  f.ctx.dep_icao = "EDDF";
  f.ctx.arr_icao = "LOWW";
  f.ctx.aircraft = AircraftRef{1, "D-AIAB", "A320", "A320", std::nullopt, std::nullopt};
  f.ctx.sim_aircraft = "A320";
  f.ctx.started_at_ms = 1781596800000;
  f.tracker = make_tracker("EDDF", "LOWW", std::nullopt, std::nullopt);
  f.tracker.phase = parse_phase(phase).value();
  const json::Value sample = json::parse(last_sample);
  if (sample.is_object()) {
    SimState s;
    s.at_ms = 1781596800000;
    s.press_alt_ft = sample.value("pressAltFt", 0.0);
    s.on_ground = sample.value("onGround", true);
    f.last_sample = s;
  }
  return write_active_flight(f);
}

namespace {
// Opening creates the folder, the file and the table when they are missing, so a store can be
// seeded before an app has run on it.
struct Db {
  sqlite3* h = nullptr;
  explicit Db(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    if (sqlite3_open(p.c_str(), &h) != SQLITE_OK) throw std::runtime_error("open");
    sqlite3_exec(h, "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, json TEXT NOT NULL);",
                 nullptr, nullptr, nullptr);
  }
  ~Db() { sqlite3_close(h); }
};
}  // namespace

void seed_kv(const std::filesystem::path& db_path, const std::string& key,
             const std::string& json) {
  Db db(db_path);
  sqlite3_stmt* st = nullptr;
  // OR REPLACE lets a second seed of the same key overwrite the first instead of failing on the
  // primary key.
  sqlite3_prepare_v2(db.h, "INSERT OR REPLACE INTO kv (key, json) VALUES (?1, ?2)", -1, &st,
                     nullptr);
  sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, json.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("insert");
  sqlite3_finalize(st);
}

// Reading a store that does not exist yet creates an empty one and gives none, just as an absent
// key does.
std::optional<std::string> read_kv(const std::filesystem::path& db_path, const std::string& key) {
  Db db(db_path);
  sqlite3_stmt* st = nullptr;
  std::optional<std::string> out;
  sqlite3_prepare_v2(db.h, "SELECT json FROM kv WHERE key = ?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  // The text is copied into out at this point because SQLite's pointer is no longer valid after
  // sqlite3_finalize.
  if (sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return out;
}

ServiceFactories quiet_factories() {
  ServiceFactories f = default_service_factories();
  f.hub = [](const ServiceContext&, std::shared_ptr<FlightService> flight) {
    return make_standin_hub(std::move(flight));
  };
  // The real update loop would reach for the network at start-up and emit
  // whenever it answers; its behaviour is tested with the update service.
  f.updates = [](const ServiceContext& c, std::shared_ptr<FlightService> flight) {
    return make_standin_updates(c.emit, std::move(flight));
  };
  return f;
}

// Given paths let the app start over files a test has prepared; empty ones fall inside this
// object's own TempDir.
StartedApp::StartedApp(std::vector<std::string> extra_args, const ServiceFactories& factories,
                       std::filesystem::path config, std::filesystem::path data) {
  config_dir = config.empty() ? dir.path() / "config" : config;
  data_dir = data.empty() ? dir.path() / "data" : data;
  HeadlessOptions options;
  options.config_dir = config_dir;
  options.data_dir = data_dir;
  options.args = {"tarnel-didad"};
  options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
  options.login_item = login;
  // The test that blocks the whole pool spawns exactly two waiting tasks, so the two numbers must
  // change together.
  options.worker_threads = 2;
  shell = make_headless_shell(options, loop, out);
  setup = setup_state(shell, factories);
  state = setup.state;
}

// The runtime stops first, then whatever it queued for the main loop runs while the state still
// exists. Both state and setup.state hold the same object, so both are let go.
StartedApp::~StartedApp() {
  stop_runtime(shell);
  loop->drain();
  state.reset();
  setup.state.reset();
}

// Only the first answer is kept, since setting a promise twice throws. The promise and counter are
// shared so that a late second answer still finds them after call has returned. An unknown name
// throws at once, because no answer would come to end the wait.
Answer StartedApp::call(const std::string& name, const std::string& args_json) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto answered = std::make_shared<int>(0);
  bool handled = invoke_handler(state, Call{name, args_json, [promise, answered](Answer a) {
                                              if ((*answered)++ == 0)
                                                promise->set_value(std::move(a));
                                            }});
  if (!handled) throw std::runtime_error("not a command: " + name);
  // Task answers come from the pool; a command that finishes on the main thread (sign_in
  // opens the browser there) answers from the loop, which this thread runs meanwhile.
  while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    loop->drain();
  }
  return future.get();
}

// The text is not cleared between calls, so each call parses it from the start and returns earlier
// lines again.
std::vector<json::Value> StartedApp::lines() {
  loop->drain();
  std::vector<json::Value> out;
  std::istringstream in(text.str());
  std::string line;
  while (std::getline(in, line)) out.push_back(json::Value::parse(line));
  return out;
}

}  // namespace tarnel::test
