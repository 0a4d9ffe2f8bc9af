// The tracker's cost per sample over a long flight, the airport lookups, the
// stored form, and how closely the touchdown rate is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

#include "scenario/flight_scenario.h"
#include "tracker/geo/geo.h"
#include "tracker/tracker_json.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

constexpr std::size_t kTwoHoursAt10Hz = 72000;

// Two hours of a long flight (ZBBB to VHHH), ten samples a second.
const scenario::Flight& long_flight() {
  static const scenario::Flight flight = [] {
    scenario::Options o;
    o.dep = "ZBBB";
    o.arr = "VHHH";
    o.jitter = 0.0;
    o.max_samples = kTwoHoursAt10Hz;
    return scenario::generate_flight(o);
  }();
  return flight;
}

double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The whole replay; the counter gives the mean CPU time per sample.
void BM_ReplayTwoHourFlight(benchmark::State& state) {
  const auto& samples = long_flight().samples;
  for (auto _ : state) {
    Tracker t = make_tracker("ZBBB", "VHHH", std::nullopt, 350);
    for (const SimState& s : samples) benchmark::DoNotOptimize(tracker_step(t, s));
    benchmark::DoNotOptimize(t.clock);
  }
  state.counters["samples"] = static_cast<double>(samples.size());
  // Seconds per sample, printed with an SI prefix (59.5n is 59.5 ns).
  state.counters["time_per_sample"] = benchmark::Counter(
      static_cast<double>(samples.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReplayTwoHourFlight)->Unit(benchmark::kMillisecond);

// The CPU time per step, taken over batches of consecutive steps: one clock read costs about
// as much as a step, so timing each step alone would measure the clock. Each batch's time
// (less the clock's own cost, measured here) over its steps gives one figure; the median and
// tail are over the batches of the whole flight.
constexpr std::size_t kStepsPerBatch = 100;

double clock_read_ns() {
  constexpr int kReads = 10000;
  const double start = thread_cpu_ns();
  for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(thread_cpu_ns());
  return (thread_cpu_ns() - start) / (kReads + 1);
}

void BM_StepTimeDistribution(benchmark::State& state) {
  const auto& samples = long_flight().samples;
  const double clock_ns = clock_read_ns();
  std::vector<double> ns;
  ns.reserve(samples.size() / kStepsPerBatch + 1);
  for (auto _ : state) {
    ns.clear();
    Tracker t = make_tracker("ZBBB", "VHHH", std::nullopt, 350);
    for (std::size_t first = 0; first < samples.size(); first += kStepsPerBatch) {
      const std::size_t last = std::min(samples.size(), first + kStepsPerBatch);
      const double start = thread_cpu_ns();
      for (std::size_t i = first; i < last; ++i) {
        benchmark::DoNotOptimize(tracker_step(t, samples[i]));
      }
      const double batch = thread_cpu_ns() - start - clock_ns;
      ns.push_back(std::max(0.0, batch) / static_cast<double>(last - first));
    }
  }
  std::sort(ns.begin(), ns.end());
  state.counters["steps_per_batch"] = static_cast<double>(kStepsPerBatch);
  state.counters["clock_read_us"] = clock_ns / 1000.0;
  state.counters["median_us"] = ns[ns.size() / 2] / 1000.0;
  state.counters["p99_us"] = ns[ns.size() * 99 / 100] / 1000.0;
  state.counters["max_us"] = ns.back() / 1000.0;
}
BENCHMARK(BM_StepTimeDistribution)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NearestAirport(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> lat(-60, 70), lon(-180, 180);
  std::vector<std::pair<double, double>> points(256);
  for (auto& p : points) p = {lat(rng), lon(rng)};
  geo::airport_table();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = points[i++ % points.size()];
    benchmark::DoNotOptimize(geo::nearest_airport(p.first, p.second));
  }
  state.counters["airports"] = static_cast<double>(geo::airport_table().size());
}
BENCHMARK(BM_NearestAirport)->Unit(benchmark::kMicrosecond);

void BM_FindAirport(benchmark::State& state) {
  const char* codes[] = {"ZBBB", "ZYYY", "VHHH", "07FA", "KJFK", "XXXX"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(geo::find_airport(codes[i++ % 6]));
}
BENCHMARK(BM_FindAirport);

// The stored form of a tracker at the end of a whole flight.
const Tracker& flown_tracker() {
  static const Tracker t = [] {
    scenario::Options o;
    Tracker t = make_tracker(o.dep, o.arr, std::nullopt, 350);
    for (const SimState& s : scenario::generate_flight(o).samples) tracker_step(t, s);
    return t;
  }();
  return t;
}

void BM_WriteTracker(benchmark::State& state) {
  const Tracker& t = flown_tracker();
  for (auto _ : state) benchmark::DoNotOptimize(write_tracker(t));
  state.counters["bytes"] = static_cast<double>(write_tracker(t).size());
}
BENCHMARK(BM_WriteTracker)->Unit(benchmark::kMicrosecond);

void BM_ReadTracker(benchmark::State& state) {
  const std::string text = write_tracker(flown_tracker());
  for (auto _ : state) benchmark::DoNotOptimize(parse_tracker(text));
}
BENCHMARK(BM_ReadTracker)->Unit(benchmark::kMicrosecond);

// Landing measurement: the measured landingRateFpm against the true rate at
// the instant of touchdown, over synthetic flares. Arguments: sample spacing
// in ms, flare kind (0 steady sink, 1 still easing at touchdown), noise.
void BM_LandingRateError(benchmark::State& state) {
  const double spacing = static_cast<double>(state.range(0)) / 1000.0;
  const bool easing = state.range(1) != 0;
  const bool noise = state.range(2) != 0;
  double sum_abs = 0.0, max_abs = 0.0, sum = 0.0;
  int n = 0;
  for (auto _ : state) {
    for (double rate : {-60.0, -150.0, -300.0, -600.0}) {
      for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        scenario::Options o;
        o.touchdown_fpm = rate;
        o.easing_flare = easing;
        o.spacing_s = spacing;
        o.noise = noise;
        o.seed = seed;
        const scenario::Flight f = scenario::generate_flight(o);
        Tracker t = make_tracker(o.dep, o.arr, std::nullopt, 350);
        for (const SimState& s : f.samples) tracker_step(t, s);
        if (!t.landing || !f.touchdown_fpm) continue;
        const double err = t.landing->rate_fpm - *f.touchdown_fpm;
        sum += err;
        sum_abs += std::fabs(err);
        max_abs = std::max(max_abs, std::fabs(err));
        ++n;
      }
    }
  }
  state.counters["flights"] = n;
  state.counters["mean_err_fpm"] = sum / n;
  state.counters["mean_abs_err_fpm"] = sum_abs / n;
  state.counters["max_abs_err_fpm"] = max_abs;
}
BENCHMARK(BM_LandingRateError)
    ->ArgNames({"spacing_ms", "easing", "noise"})
    ->Args({100, 0, 0})
    ->Args({100, 1, 0})
    ->Args({100, 0, 1})
    ->Args({100, 1, 1})
    ->Args({200, 1, 1})
    ->Args({1000, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
