// How long a member's link to its host takes to open after crew_join, with both stations as
// console processes (each with a keyring of its own) signed in to the stand-in airline, on
// loopback: for the first join of two fresh processes, and for a later join of the same
// processes (the member leaves and joins again). Five repetitions each; the median counts.
//
//   time           crew_join sent to the member's link open
//   member_setup_s the join's answer, the ICE servers, the member's link made, its offer
//                  posted (for a first join this loads the WebRTC stack), split into
//   member_load_s  from the join request to the ICE request: the WebRTC stack loaded
//   member_link_s  from the ICE request to the offer: the link made, its offer written
//   host_wait_s    the offer waiting for the host's next poll of its signals
//   host_setup_s   the host's ICE servers, its link made (a first link loads the WebRTC
//                  stack there too), the offer applied, its answer posted, split into
//   host_load_s    from the poll to the ICE request: the WebRTC stack loaded
//   host_link_s    from the ICE request to the answer: the link made, the answer written
//   member_wait_s  the answer waiting for the member's next poll
//   connect_s      from that poll to the link open: ICE checks, DTLS, SCTP, the channels
//
//   build/release/bench/bench_crew_link_open --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "crew/console_station_process.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

using test::ConsoleStationProcess;

// How long a step may take before the repetition is given up.
constexpr std::chrono::seconds kWait = 30s;

bool link_open(const json::Value& s) {
  return test::console_links_open(s, 1);
}

bool no_session(const json::Value& s) {
  return s.is_null();
}

// The first request after `since` that `match` accepts, as the stand-in received it.
Steady::time_point first_request(standin::StandinAirline& airline, Steady::time_point since,
                                 const std::function<bool(const standin::Request&)>& match) {
  for (const standin::Request& r : airline.server().requests()) {
    if (r.received_at >= since && match(r)) return r.received_at;
  }
  return since;
}

// The stand-in airline, started, with the two pilots.
struct StartedAirline {
  StartedAirline() : crew(airline) {
    crew.add_pilot("ann", "Ann Host", 1001);
    crew.add_pilot("bob", "Bob Copilot", 1002);
    airline.start();
  }
  standin::StandinAirline airline;
  standin::StandinCrew crew;
};

// Fresh host and member processes on a fresh airline, and the session the host created.
struct Fixture {
  Fixture() {
    auto created = host.call("crew_create", json::Value::object());
    if (created && (*created)["ok"] == true) session = (*created)["value"]["session"];
  }
  StartedAirline started;
  ConsoleStationProcess host{started.airline, "ann", {}};
  ConsoleStationProcess member{started.airline, "bob", {}};
  json::Value session;  // null when crew_create failed
};

// Joins the session as the member and waits for its link to open; records the phases.
bool timed_join(benchmark::State& state, Fixture& f) {
  standin::StandinAirline& airline = f.started.airline;
  ConsoleStationProcess& member = f.member;
  ConsoleStationProcess& host = f.host;
  const std::string id = f.session["id"];
  json::Value join = json::Value::object();
  join["code"] = f.session["code"];
  const auto start = Steady::now();
  auto joined = member.call("crew_join", join);
  if (!joined || (*joined)["ok"] != true || !member.await_session(link_open, kWait)) return false;
  const auto open = Steady::now();
  if (!host.await_session(link_open, kWait)) return false;
  state.SetIterationTime(std::chrono::duration<double>(open - start).count());

  const std::string signals = "/api/acars/v1/crew/sessions/" + id + "/signals";
  auto is = [&](const char* method, const char* pilot, const std::string& path, const char* kind) {
    return [&airline, method, pilot, path, kind](const standin::Request& r) {
      if (r.method != method || r.path != path || airline.pilot_of(r) != pilot) return false;
      if (!kind) return true;
      auto body = json::try_parse(r.body);
      return body && body->is_object() && (*body)["kind"] == kind;
    };
  };
  const std::string ice = "/api/acars/v1/crew/sessions/" + id + "/ice";
  const std::string join_path = "/api/acars/v1/crew/sessions/join";
  const auto join_request = first_request(airline, start, is("POST", "bob", join_path, nullptr));
  // The ICE servers are asked for once the WebRTC stack is loaded (the first time in the
  // process): the time to that request holds the loading.
  const auto member_ice = first_request(airline, join_request, is("GET", "bob", ice, nullptr));
  const auto offer = first_request(airline, start, is("POST", "bob", signals, "offer"));
  const auto host_poll = first_request(airline, offer, is("GET", "ann", signals, nullptr));
  const auto host_ice = first_request(airline, host_poll, is("GET", "ann", ice, nullptr));
  const auto answer = first_request(airline, offer, is("POST", "ann", signals, "answer"));
  const auto member_poll = first_request(airline, answer, is("GET", "bob", signals, nullptr));
  auto seconds = [](Steady::duration d) { return std::chrono::duration<double>(d).count(); };
  state.counters["member_setup_s"] = seconds(offer - start);
  state.counters["member_load_s"] = seconds(member_ice - join_request);
  state.counters["member_link_s"] = seconds(offer - member_ice);
  state.counters["host_wait_s"] = seconds(host_poll - offer);
  state.counters["host_setup_s"] = seconds(answer - host_poll);
  state.counters["host_load_s"] = seconds(host_ice - host_poll);
  state.counters["host_link_s"] = seconds(answer - host_ice);
  state.counters["member_wait_s"] = seconds(member_poll - answer);
  state.counters["connect_s"] = seconds(open - member_poll);
  return true;
}

// Fresh host and member processes; the member's first join.
void BM_LinkOpenFirstJoin(benchmark::State& state) {
  for (auto _ : state) {
    Fixture f;
    if (f.session.is_null()) {
      state.SkipWithError("crew_create failed");
      return;
    }
    if (!timed_join(state, f)) {
      state.SkipWithError("the link did not open");
      return;
    }
    f.host.call("crew_leave", json::Value::object());
  }
}
BENCHMARK(BM_LinkOpenFirstJoin)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();

// The same processes after a first join: the member leaves and joins again.
void BM_LinkOpenLaterJoin(benchmark::State& state) {
  for (auto _ : state) {
    Fixture f;
    if (f.session.is_null()) {
      state.SkipWithError("crew_create failed");
      return;
    }
    json::Value join = json::Value::object();
    join["code"] = f.session["code"];
    auto first = f.member.call("crew_join", join);
    if (!first || (*first)["ok"] != true || !f.member.await_session(link_open, kWait) ||
        !f.host.await_session(link_open, kWait)) {
      state.SkipWithError("the first link did not open");
      return;
    }
    f.member.call("crew_leave", json::Value::object());
    if (!f.member.await_session(no_session, kWait) ||
        !f.host.await_session(
            [](const json::Value& s) { return s.is_object() && s["runtime"]["links"].empty(); },
            kWait)) {
      state.SkipWithError("the member did not leave");
      return;
    }
    if (!timed_join(state, f)) {
      state.SkipWithError("the link did not open again");
      return;
    }
    f.host.call("crew_leave", json::Value::object());
  }
}
BENCHMARK(BM_LinkOpenLaterJoin)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();

}  // namespace
}  // namespace tarnel
