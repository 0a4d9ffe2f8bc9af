// Peer links on loopback: time to open a link, round trip of a 9-byte ping on "reliable",
// and the memory of a process holding two open links (the two ends of one link).
//
//   build/release/bench/bench_links --benchmark_counters_tabular=true
//   build/release/bench/bench_links_memory
//
// The memory figure is built into its own program (TARNEL_LINKS_MEMORY): in a process where
// other benchmarks ran first it would count what they left behind.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/runtime.h"
#include "base/select.h"
#include "crew/rtc/link_frame.h"
#include "crew/rtc/peer_link.h"
#include "loopback_pair.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

using bench::run;
using Pair = bench::LoopbackPair;

boost::asio::awaitable<std::optional<LinkEvent>> next_event(QueueReceiver<LinkEvent>* events,
                                                            Clock* clock,
                                                            std::chrono::milliseconds limit) {
  auto got = co_await select(events->receive(), clock->sleep_for(limit));
  if (got.index() == 0) co_return std::get<0>(std::move(got));
  co_return std::nullopt;
}

// Both ends of one link on 127.0.0.1, open; nullopt when it did not open within 15 s.
boost::asio::awaitable<std::optional<Pair>> open_pair(std::shared_ptr<Clock> clock) {
  auto made = co_await bench::make_loopback_pair(clock);
  if (!made) co_return std::nullopt;
  Pair pair = std::move(*made);
  auto a_open = co_await next_event(&pair.offerer.events, clock.get(), 15s);
  auto b_open = co_await next_event(&pair.answerer.events, clock.get(), 15s);
  if (!a_open || a_open->kind != LinkEvent::Kind::Open || !b_open ||
      b_open->kind != LinkEvent::Kind::Open) {
    co_return std::nullopt;
  }
  co_return pair;
}

boost::asio::awaitable<bool> close_pair(Pair* pair, std::shared_ptr<Clock> clock) {
  pair->offerer.link->close_link();
  pair->answerer.link->close_link();
  co_await clock->sleep_for(100ms);
  co_return true;
}

#ifndef TARNEL_LINKS_MEMORY
// From the first call into the stack until both ends report Open.
void BM_OpenLink(benchmark::State& state) {
  auto clock = std::make_shared<SystemClock>();
  // The first connection of a process also makes the DTLS certificate: keep it out.
  if (auto warm = run(open_pair(clock))) run(close_pair(&*warm, clock));
  for (auto _ : state) {
    auto pair = run(open_pair(clock));
    if (!pair) {
      state.SkipWithError("the link did not open");
      break;
    }
    state.PauseTiming();
    run(close_pair(&*pair, clock));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenLink)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

boost::asio::awaitable<bool> ping_once(Pair* pair, Clock* clock, std::uint64_t value) {
  if (!pair->offerer.link->link_send(kReliableSlot, frame_ping(value))) co_return false;
  auto ping = co_await next_event(&pair->answerer.events, clock, 5s);
  if (!ping || ping->kind != LinkEvent::Kind::Data) co_return false;
  auto frame = parse_link_frame(ping->bytes);
  if (!frame || frame->tag != LinkFrameTag::Ping) co_return false;
  if (!pair->answerer.link->link_send(kReliableSlot, frame_pong(frame->value))) co_return false;
  auto pong = co_await next_event(&pair->offerer.events, clock, 5s);
  co_return pong && pong->kind == LinkEvent::Kind::Data && pong->bytes == frame_pong(value);
}

// A 9-byte ping from one end, the answering pong from the other, as the crew runtime does.
void BM_PingRoundTrip(benchmark::State& state) {
  auto clock = std::make_shared<SystemClock>();
  auto pair = run(open_pair(clock));
  if (!pair) {
    state.SkipWithError("the link did not open");
    return;
  }
  std::uint64_t n = 0;
  for (auto _ : state) {
    if (!run(ping_once(&*pair, clock.get(), ++n))) {
      state.SkipWithError("a ping was lost");
      break;
    }
  }
  run(close_pair(&*pair, clock));
}
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

#else

// kB of the process, from /proc/self/smaps_rollup.
double proc_kb(const std::string& key) {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string name;
  double value = 0;
  while (in >> name) {
    if (name == key + ":") {
      in >> value;
      return value;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

// RSS and PSS of the process with both ends of one link open (two links, two
// connections), and what opening them added.
void BM_TwoLinksMemory(benchmark::State& state) {
  auto clock = std::make_shared<SystemClock>();
  double rss_before = proc_kb("Rss");
  double pss_before = proc_kb("Pss");
  std::optional<Pair> pair;
  for (auto _ : state) {
    pair = run(open_pair(clock));
    if (!pair) {
      state.SkipWithError("the link did not open");
      return;
    }
  }
  state.counters["rss_kB"] = proc_kb("Rss");
  state.counters["pss_kB"] = proc_kb("Pss");
  state.counters["rss_added_kB"] = proc_kb("Rss") - rss_before;
  state.counters["pss_added_kB"] = proc_kb("Pss") - pss_before;
  run(close_pair(&*pair, clock));
}
BENCHMARK(BM_TwoLinksMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
}  // namespace tarnel
