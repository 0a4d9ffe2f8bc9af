// A host and a member crew runtime on one loopback link: how long the controls take to
// pass, from the member's acceptance until both runtimes report the member as the holder,
// as the page sees it (a change of the controls is reported at once, not at the next
// 250-ms report). Goal: under one round trip plus one 50-ms frame; the link's round trip
// is reported beside the figure.
//
//   build/release/bench/bench_crew_handover --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/runtime.h"
#include "crew/rtc/peer_link.h"
#include "crew/runtime/crew_runtime.h"
#include "crew_core/engine/null_sim.h"
#include "crew_core/profile/loader.h"
#include "links/loopback_pair.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Clock_ = std::chrono::steady_clock;

using bench::bench_runtime;
using bench::run;

RuntimeControl start(std::shared_ptr<Clock> clock, crew::MemberId me, crew::Role seat) {
  auto [control, channels] = make_runtime_channels();
  RuntimeSetup setup;
  setup.me = me;
  setup.seat = seat;
  setup.profile = crew::select_profile("Generic aircraft");
  setup.sim_factory = crew::make_null_sim();
  if (me == 0) setup.listed_seats = {{1, crew::Role::Copilot}};
  setup.channels = std::move(channels);
  if (!start_crew_runtime(bench_runtime().executor(), clock, std::move(setup)).ok()) std::abort();
  return std::move(control);
}

// Polls the newest report until `want` holds; false after `limit`.
bool wait_for(RuntimeControl& control, const std::function<bool(const RuntimeReport&)>& want,
              std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock_::now() + limit;
  while (Clock_::now() < deadline) {
    auto report = control.reports.get();
    if (report && want(*report)) return true;
    std::this_thread::sleep_for(200us);
  }
  return false;
}

void BM_ControlHandOver(benchmark::State& state) {
  auto clock = std::make_shared<SystemClock>();
  RuntimeControl host = start(clock, 0, crew::Role::Host);
  RuntimeControl member = start(clock, 1, crew::Role::Copilot);
  auto pair = run(bench::make_loopback_pair(clock));
  if (!pair) {
    state.SkipWithError("the link could not be made");
    return;
  }
  // The member offered the link, the host answered it.
  host.orders.send(RuntimeAddLink{1, pair->answerer.link, std::move(pair->answerer.events)});
  member.orders.send(RuntimeAddLink{0, pair->offerer.link, std::move(pair->offerer.events)});
  std::uint32_t rtt = 0;
  const bool ready = wait_for(
      member,
      [&](const RuntimeReport& r) {
        bool ok = !r.links.empty() && r.links[0].rtt_ms && r.engine.session.seats.size() == 2;
        if (ok) rtt = *r.links[0].rtt_ms;
        return ok;
      },
      20s);
  if (!ready) {
    state.SkipWithError("the link did not open");
    return;
  }
  using Kind = RuntimeAction::Kind;
  for (auto _ : state) {
    host.orders.send(RuntimeAction{Kind::OfferControl, 1});
    if (!wait_for(member,
                  [](const RuntimeReport& r) { return r.engine.session.pending_offer == 1u; })) {
      state.SkipWithError("no offer");
      break;
    }
    const auto accepted = Clock_::now();
    member.orders.send(RuntimeAction{Kind::AcceptControl});
    const bool passed =
        wait_for(member, [](const RuntimeReport& r) { return r.engine.i_am_authority; }) &&
        wait_for(host, [](const RuntimeReport& r) { return r.engine.session.authority == 1u; });
    state.SetIterationTime(std::chrono::duration<double>(Clock_::now() - accepted).count());
    if (!passed) {
      state.SkipWithError("the controls did not pass");
      break;
    }
    // Back to the host, outside the figure.
    member.orders.send(RuntimeAction{Kind::OfferControl, 0});
    wait_for(host, [](const RuntimeReport& r) { return r.engine.session.pending_offer == 0u; });
    host.orders.send(RuntimeAction{Kind::AcceptControl});
    wait_for(member, [](const RuntimeReport& r) { return r.engine.session.authority == 0u; });
  }
  state.counters["rtt_ms"] = rtt;
  host.orders.send(RuntimeStop{});
  member.orders.send(RuntimeStop{});
  std::this_thread::sleep_for(200ms);
}
BENCHMARK(BM_ControlHandOver)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

}  // namespace
}  // namespace tarnel
