// The per-sample flight bookkeeping on a real acars.db: tracker step, outbox
// rows and the periodic save of the whole flight, over a long flight at ten
// samples a second. Reports CPU time per sample and the bytes written to the
// database (write calls of this process: database, write-ahead log and
// checkpoints) per flight hour, in the first hour and in the tenth, where the
// saved event log is longest.
#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "flight/flight_operations.h"
#include "scenario/flight_scenario.h"
#include "temp_dir.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

constexpr std::int64_t kHourMs = 3600000;

// Over ten hours of flight from ZBBB to KSFO, ten samples a second.
const scenario::Flight& long_haul() {
  static const scenario::Flight flight = [] {
    scenario::Options o;
    o.dep = "ZBBB";
    o.arr = "KSFO";
    o.jitter = 0.0;
    return scenario::generate_flight(o);
  }();
  return flight;
}

double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Bytes this process has handed to write() so far.
std::int64_t written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

ActiveFlight fresh_flight() {
  ActiveFlight f;
  f.ctx.pirep_id = "P-BENCH";
  f.ctx.callsign = "TRN1";
  f.ctx.flight_number = "TN1";
  f.ctx.dep_icao = "ZBBB";
  f.ctx.arr_icao = "KSFO";
  f.ctx.aircraft = AircraftRef{1, "B-1234", "B77W", "B77W", std::nullopt, std::nullopt};
  f.ctx.sim_aircraft = "B77W";
  f.ctx.cruise_level = 350;
  f.tracker = make_tracker("ZBBB", "KSFO", std::nullopt, 350);
  return f;
}

// Arg 1: the beacon switch flickers every 2 s all flight long, so every
// twentieth sample logs an event and saves the flight at once, and the log
// fills to its bound.
void BM_RecordSampleLongHaul(benchmark::State& state) {
  std::vector<SimState> samples = long_haul().samples;
  if (state.range(0) == 1)
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i].beacon = (i / 20) % 2 == 0;
  for (auto _ : state) {
    test::TempDir dir;
    auto store = *Store::open(dir.path() / "acars.db");
    auto service = std::make_shared<FlightOperations>(store, FlightServiceDeps{}, fresh_flight());
    const std::int64_t start_ms = samples.front().at_ms;
    std::int64_t hour_start_bytes = written_bytes();
    std::int64_t hour = 0;
    std::vector<std::int64_t> per_hour;
    double cpu_two_hours = 0;
    std::size_t two_hour_samples = 0;
    const double cpu0 = thread_cpu_ns();
    for (const auto& s : samples) {
      const std::int64_t h = (s.at_ms - start_ms) / kHourMs;
      if (h != hour) {
        const std::int64_t now = written_bytes();
        per_hour.push_back(now - hour_start_bytes);
        hour_start_bytes = now;
        hour = h;
        if (h == 2) {
          cpu_two_hours = thread_cpu_ns() - cpu0;
          two_hour_samples = static_cast<std::size_t>(&s - samples.data());
        }
      }
      service->record_sample(s);
    }
    const double cpu_all = thread_cpu_ns() - cpu0;
    std::size_t log_size = 0;
    std::size_t saved_bytes = 0;
    service->inspect([&](const std::optional<ActiveFlight>& f) {
      log_size = f->tracker.log.size();
      saved_bytes = write_active_flight(*f).size();
    });
    state.counters["flight_hours"] =
        static_cast<double>(samples.back().at_ms - start_ms) / static_cast<double>(kHourMs);
    state.counters["cpu_us_per_sample_first_2h"] =
        two_hour_samples ? cpu_two_hours / 1e3 / static_cast<double>(two_hour_samples) : 0;
    state.counters["cpu_us_per_sample_all"] = cpu_all / 1e3 / static_cast<double>(samples.size());
    if (!per_hour.empty()) state.counters["bytes_hour_1"] = static_cast<double>(per_hour.front());
    if (per_hour.size() >= 10) state.counters["bytes_hour_10"] = static_cast<double>(per_hour[9]);
    state.counters["events_logged"] = static_cast<double>(log_size);
    state.counters["saved_flight_bytes_at_end"] = static_cast<double>(saved_bytes);
  }
}
BENCHMARK(BM_RecordSampleLongHaul)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// One save of a flight whose log holds `n` events (the quadratic risk: a log
// at its bound, saved every few seconds).
void BM_SaveFlightWithLog(benchmark::State& state) {
  test::TempDir dir;
  auto store = *Store::open(dir.path() / "acars.db");
  ActiveFlight f = fresh_flight();
  EventList ignored;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    log_event(f.tracker, ignored, i % 2 ? EventCode::BeaconOn : EventCode::BeaconOff,
              1781596800000 + i, i % 2 ? "Beacon on" : "Beacon off");
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = write_active_flight(f);
    bytes = text.size();
    benchmark::DoNotOptimize(store->kv_put("active_flight", text));
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveFlightWithLog)->Arg(100)->Arg(1000)->Arg(static_cast<long>(kMaxLogEvents));

}  // namespace
}  // namespace tarnel
