// Headless start-up to the bootstrap answer, with no network: directories,
// settings, the database opened (created on a fresh directory), the stored
// flight reloaded, services, tray, listeners, tasks, then `bootstrap`, whose
// keychain read goes to the Secret Service that scripts/run-bench.sh starts
// for it (scripts/test-env/with-keyring.sh).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "commands.h"
#include "flight/active_flight.h"
#include "headless_shell.h"
#include "setup.h"
#include "store/store.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarnel-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

class NoLogin final : public LoginItem {
 public:
  bool set_enabled(bool) override { return true; }
};

// A flight in cruise as the program itself saved it (the store's own writer),
// so every start reads it back and resumes it.
void seed_flight(const std::filesystem::path& dir) {
  auto store = Store::open(dir / "acars.db");
  if (!store.ok()) std::abort();
  ActiveFlight f;
  f.ctx.pirep_id = "P-1";
  f.ctx.callsign = "ABC123";
  f.ctx.flight_number = "AB123";
  f.ctx.dep_icao = "ZBBB";
  f.ctx.arr_icao = "ZYYY";
  f.ctx.aircraft = AircraftRef{7, "B-5678", "B738", "B738", "ZBBB", std::nullopt};
  f.ctx.sim_aircraft = "Boeing 737-800";
  f.ctx.network = OnlineNetwork::Offline;
  f.ctx.cruise_level = 350;
  f.ctx.started_at_ms = 1781596800000;
  f.tracker = make_tracker("ZBBB", "ZYYY", std::nullopt, 350);
  SimState cruise;
  cruise.t = 3600.0;
  cruise.at_ms = f.ctx.started_at_ms + 3600000;
  cruise.lat = 41.0;
  cruise.lon = 118.0;
  cruise.alt_ft = cruise.press_alt_ft = cruise.ind_alt_ft = cruise.agl_ft = 35000.0;
  cruise.gs_kt = 450.0;
  cruise.on_ground = false;
  cruise.engine_count = 2;
  cruise.engines_running = 2;
  cruise.fuel_kg = 8000.0;
  cruise.weight_kg = 70000.0;
  tracker_step(f.tracker, cruise);
  f.tracker.phase = Phase::Cruise;
  f.tracker.oooi.out = Mark{f.ctx.started_at_ms, 9500.0, 71500.0, 39.96, 116.26};
  f.tracker.oooi.off = Mark{f.ctx.started_at_ms + 600000, 9300.0, 71300.0, 39.96, 116.26};
  f.tracker.cruise_alt_ft = 35000.0;
  f.last_sample = cruise;
  save_active_flight(**store, f);
  std::ofstream(dir / "settings.json") << R"({"units":"lb","radio":true})";
}

void start_to_bootstrap(benchmark::State& st, bool fresh) {
  for (auto _ : st) {
    st.PauseTiming();
    std::filesystem::path dir = make_temp_dir();
    if (!fresh) seed_flight(dir);
    std::ostringstream sink;
    st.ResumeTiming();

    HeadlessOptions options;
    options.config_dir = dir;
    options.data_dir = dir;
    options.args = {"tarnel-didad", "--minimized"};
    options.login_item = std::make_shared<NoLogin>();
    auto loop = std::make_shared<HeadlessMainLoop>();
    Shell shell = make_headless_shell(options, loop, std::make_shared<LineWriter>(sink));
    SetupResult setup = setup_state(shell);
    if (!setup.state) st.SkipWithError(setup.error.c_str());
    // bootstrap answers from the blocking pool.
    auto answered = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = answered->get_future();
    invoke_handler(setup.state, Call{"bootstrap", "{}",
                                     [answered](Answer a) { answered->set_value(std::move(a)); }});
    Answer value = answer.get();
    loop->drain();
    benchmark::DoNotOptimize(value);
    // A stored flight that was not resumed would measure a start without one.
    if (!fresh && (!value.ok || !value.value["flight"].is_object()))
      st.SkipWithError("the stored flight was not resumed");

    st.PauseTiming();
    stop_runtime(shell);
    setup.state.reset();
    shell = Shell{};
    std::filesystem::remove_all(dir);
    st.ResumeTiming();
  }
}

void BM_StartupToBootstrap_FreshDirectory(benchmark::State& st) {
  start_to_bootstrap(st, true);
}
void BM_StartupToBootstrap_StoredFlight(benchmark::State& st) {
  start_to_bootstrap(st, false);
}

BENCHMARK(BM_StartupToBootstrap_FreshDirectory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToBootstrap_StoredFlight)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
