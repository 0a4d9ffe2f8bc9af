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
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/runtime.h"
#include "crew/rtc/link_signalling.h"
#include "crew/rtc/peer_link.h"
#include "crew/runtime/crew_runtime.h"
#include "crew_core/engine/null_sim.h"
#include "crew_core/profile/loader.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Clock_ = std::chrono::steady_clock;

Runtime& bench_runtime() {
  static Runtime* rt = new Runtime(RuntimeOptions{2});  // lives as long as the process
  return *rt;
}

template <class T>
T run(boost::asio::awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  auto wrap = [](boost::asio::awaitable<T> t,
                 std::shared_ptr<std::promise<T>> d) -> boost::asio::awaitable<void> {
    d->set_value(co_await std::move(t));
  };
  bench_runtime().spawn(wrap(std::move(task), done));
  return result.get();
}

boost::asio::awaitable<void> carry(QueueReceiver<LinkSignal> signals, std::weak_ptr<PeerLink> to) {
  while (auto signal = co_await signals.receive()) {
    auto link = to.lock();
    if (!link) co_return;
    if (signal->kind == SignalKind::Offer) {
      auto offer = read_session_description(signal->payload);
      if (offer) co_await answer_offer(link, *offer);
    } else if (signal->kind == SignalKind::Answer) {
      auto answer = read_session_description(signal->payload);
      if (answer) co_await accept_answer(link, *answer);
    } else if (signal->kind == SignalKind::Candidate) {
      auto candidate = read_candidate(signal->payload);
      if (candidate) co_await add_remote_candidate(link, *candidate);
    }
  }
}

struct Pair {
  LinkSetup member;  // offered
  LinkSetup host;    // answered
};

boost::asio::awaitable<std::optional<Pair>> make_pair(std::shared_ptr<Clock> clock) {
  auto executor = bench_runtime().executor();
  LinkTransportOptions loopback;
  loopback.local_addresses.push_back("127.0.0.1");
  std::vector<CrewIceServer> none;
  auto host = co_await create_peer_link(executor, clock, none, false, loopback);
  auto member = co_await create_peer_link(executor, clock, none, true, loopback);
  if (!std::holds_alternative<LinkSetup>(member) || !std::holds_alternative<LinkSetup>(host)) {
    co_return std::nullopt;
  }
  Pair pair{std::move(std::get<LinkSetup>(member)), std::move(std::get<LinkSetup>(host))};
  tarnel::spawn(executor, carry(std::move(pair.member.signals), pair.host.link));
  tarnel::spawn(executor, carry(std::move(pair.host.signals), pair.member.link));
  co_return pair;
}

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
  auto pair = run(make_pair(clock));
  if (!pair) {
    state.SkipWithError("the link could not be made");
    return;
  }
  host.orders.send(RuntimeAddLink{1, pair->host.link, std::move(pair->host.events)});
  member.orders.send(RuntimeAddLink{0, pair->member.link, std::move(pair->member.events)});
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
