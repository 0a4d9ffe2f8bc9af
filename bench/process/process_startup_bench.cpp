// The whole program's start-up: from spawning the console (a fresh process, so dynamic
// linking, library initialisers, settings, database, services and tasks all count) to its
// answer to {"cmd":"bootstrap"}. Each repetition is one process; the median is the figure.
//
//   build/release/bench/bench_process_startup
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarnel-startup-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// Reads `fd` until `needle` shows up; false on end of output or after 10 s.
bool read_until(int fd, const std::string& needle, std::string& seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[4096];
  while (seen.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

struct Run {
  bool ok = false;
  double seconds = 0;
};

// One process: spawn, ask, time to the answer, then end it by closing its input.
Run start_and_bootstrap(const std::filesystem::path& dir) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string d = dir.string();
  // The X-Plane link points at a port nobody listens on: no network, as in the start-up of
  // a program whose simulator is not running yet.
  const char* argv[] = {CONSOLE_PATH,  "--config-dir",  d.c_str(),     "--data-dir", d.c_str(),
                        "--minimized", "--xplane-host", "127.0.0.1:9", nullptr};
  // The answer is asked for before the process exists, so it is read as soon as the console
  // reads its input.
  const std::string command = "{\"cmd\":\"bootstrap\",\"id\":1}\n";
  if (::write(in[1], command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
    return {};
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, CONSOLE_PATH, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  Run run;
  std::string seen;
  if (spawned == 0) {
    run.ok = read_until(out[0], "\"answer\":\"bootstrap\"", seen);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ::close(in[1]);
  std::string rest;
  read_until(out[0], "\x01", rest);
  ::close(out[0]);
  if (spawned == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return run;
}

// A fresh data directory each time: the database is created, as on a first start.
void BM_ProcessToBootstrapFresh(benchmark::State& state) {
  for (auto _ : state) {
    const auto dir = make_temp_dir();
    const Run run = start_and_bootstrap(dir);
    std::filesystem::remove_all(dir);
    if (!run.ok) {
      state.SkipWithError("no bootstrap answer");
      return;
    }
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_ProcessToBootstrapFresh)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The same directory again: the database and settings already exist, as on every later start.
void BM_ProcessToBootstrapExisting(benchmark::State& state) {
  static const std::filesystem::path dir = [] {
    auto d = make_temp_dir();
    start_and_bootstrap(d);
    return d;
  }();
  for (auto _ : state) {
    const Run run = start_and_bootstrap(dir);
    if (!run.ok) {
      state.SkipWithError("no bootstrap answer");
      return;
    }
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_ProcessToBootstrapExisting)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
