// A member station's reconnection after a silent outage of its host, with both stations as
// console processes (each with a keyring of its own) signed in to the stand-in airline, on
// loopback. The host console is frozen (SIGSTOP): it sends nothing more, which is what a
// dropped link looks like to the member. It comes back (SIGCONT) once the member has begun
// its first attempt, which then waits for its new link.
//
//   noticed_s  from the freeze to the member showing the lost link: 5 s of silence after
//              the last packet it heard (without a simulator that is a ping, every 2 s)
//   time       from the host's return to the member's link open again: the host's next poll
//              of its signals, its answer, the member's next poll, then ICE, DTLS and SCTP
//
//   build/release/bench/bench_crew_reconnect --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "crew/console_station_process.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Clock_ = std::chrono::steady_clock;

using test::ConsoleStationProcess;

// How long a step may take before the run is given up, where nothing says otherwise.
constexpr std::chrono::seconds kWait = 30s;

// Sends `sig` to the console itself (not its wrapper), once it has noted its process id.
void send_signal(ConsoleStationProcess& console, int sig) {
  if (const pid_t pid = console.pid(); pid > 0) ::kill(pid, sig);
}

bool host_link_open(const json::Value& s) {
  return test::console_links_open(s, 1) && s["reconnecting"] == false;
}

bool reconnecting(const json::Value& s) {
  return s.is_object() && s["reconnecting"] == true;
}

void BM_ReconnectAfterSilentOutage(benchmark::State& state) {
  standin::StandinAirline airline;
  standin::StandinCrew crew(airline);
  crew.add_pilot("ann", "Ann Host", 1001);
  crew.add_pilot("bob", "Bob Copilot", 1002);
  airline.start();
  ConsoleStationProcess host(airline, "ann", {});
  ConsoleStationProcess member(airline, "bob", {});
  auto created = host.call("crew_create", json::Value::object());
  if (!created || (*created)["ok"] != true) {
    state.SkipWithError("crew_create failed");
    return;
  }
  const std::string id = (*created)["value"]["session"]["id"];
  json::Value join = json::Value::object();
  join["code"] = (*created)["value"]["session"]["code"];
  if (!member.call("crew_join", join) || !member.await_session(host_link_open, kWait) ||
      !host.await_session(host_link_open, kWait)) {
    state.SkipWithError("the stations did not link");
    return;
  }

  // The member's fetches of the session, one per reconnection attempt.
  const std::string session_path = "/api/acars/v1/crew/sessions/" + id;
  auto fetched_since = [&](Clock_::time_point since) {
    for (const standin::Request& r : airline.server().requests()) {
      if (r.method == "GET" && r.path == session_path && r.received_at >= since &&
          airline.pilot_of(r) == "bob") {
        return true;
      }
    }
    return false;
  };

  double noticed_total = 0;
  for (auto _ : state) {
    const auto cut = Clock_::now();
    send_signal(host, SIGSTOP);
    if (!member.await_session(reconnecting, kWait)) {
      send_signal(host, SIGCONT);
      state.SkipWithError("the member did not notice");
      break;
    }
    noticed_total += std::chrono::duration<double>(Clock_::now() - cut).count();
    while (!fetched_since(cut) && Clock_::now() - cut < 60s) std::this_thread::sleep_for(10ms);
    send_signal(host, SIGCONT);
    const auto back = Clock_::now();
    const bool reopened = member.await_session(host_link_open, 60s);
    state.SetIterationTime(std::chrono::duration<double>(Clock_::now() - back).count());
    if (!reopened || !host.await_session(host_link_open, kWait)) {
      state.SkipWithError("the link did not open again");
      break;
    }
    std::this_thread::sleep_for(2s);  // both runtimes ping before the next outage
  }
  state.counters["noticed_s"] =
      benchmark::Counter(noticed_total, benchmark::Counter::kAvgIterations);
  host.call("crew_leave", json::Value::object());
}
BENCHMARK(BM_ReconnectAfterSilentOutage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace
}  // namespace tarnel
