// Headless start-up to the bootstrap answer, with no network: directories,
// settings, the database opened (created on a fresh directory), the stored
// flight reloaded, services, tray, listeners, tasks, then `bootstrap`.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "commands.h"
#include "headless_shell.h"
#include "setup.h"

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

void seed_flight(const std::filesystem::path& dir) {
  sqlite3* db = nullptr;
  sqlite3_open((dir / "acars.db").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL;"
               "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, json TEXT NOT NULL);"
               "INSERT OR REPLACE INTO kv VALUES ('active_flight', '{\"ctx\":{\"pirepId\":\"P-1\","
               "\"callsign\":\"ABC123\"},\"tracker\":{\"phase\":\"CRUISE\"},\"inbox\":[],"
               "\"pendingAcks\":[],\"lastPositionMs\":0,\"lastPersistMs\":0,"
               "\"lastSample\":{\"pressAltFt\":35000,\"onGround\":false}}');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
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
