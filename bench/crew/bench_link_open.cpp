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
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "app/console_process.h"
#include "auth/keychain.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class Console {
 public:
  Console(standin::StandinAirline& airline, const std::string& pilot) {
    std::ofstream(dir_.path() / "settings.json")
        << R"({"baseUrlOverride":")" << airline.base_url() << "\"}\n";
    process_ = std::make_unique<test::ConsoleProcess>(std::vector<std::string>{
        TARNEL_KEYRING_WRAPPER, "sh", "-c",
        "printf %s \"$1\" | secret-tool store --label=tarnel service \"$2\" account \"$3\" && "
        "shift 3 && exec \"$@\"",
        "sh", airline.issue_refresh_token_for(pilot), kKeychainService, "refresh-token@127.0.0.1",
        TARNEL_CONSOLE_PATH, "--config-dir", dir_.path().string(), "--data-dir",
        dir_.path().string(), "--minimized", "--crew-address", "127.0.0.1"});
  }

  ~Console() {
    process_->close_input();
    while (process_->next(15s)) {
    }
    process_->wait();
  }

  std::optional<json::Value> call(const std::string& cmd, json::Value args) {
    json::Value line = json::Value::object();
    line["cmd"] = cmd;
    line["args"] = std::move(args);
    process_->send(json::dump(line));
    return process_->until([&](const json::Value& l) {
      remember(l);
      return l.contains("answer") && l["answer"] == cmd;
    });
  }

  bool await_session(const std::function<bool(const json::Value&)>& pred,
                     std::chrono::seconds limit = 30s) {
    if (last_ && pred(*last_)) return true;
    const auto deadline = Steady::now() + limit;
    while (Steady::now() < deadline) {
      auto line = process_->next(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()));
      if (!line) return false;
      if (remember(*line) && pred(*last_)) return true;
    }
    return false;
  }

 private:
  bool remember(const json::Value& line) {
    if (!line.contains("event") || line["event"] != "crew-session") return false;
    last_ = line["payload"];
    return true;
  }

  test::TempDir dir_;
  std::unique_ptr<test::ConsoleProcess> process_;
  std::optional<json::Value> last_;
};

bool link_open(const json::Value& s) {
  if (!s.is_object()) return false;
  const json::Value& links = s["runtime"]["links"];
  return links.size() == 1 && links[0]["open"] == true;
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

struct Fixture {
  Fixture() : crew(airline) {
    crew.add_pilot("ann", "Ann Host", 1001);
    crew.add_pilot("bob", "Bob Copilot", 1002);
    airline.start();
  }
  standin::StandinAirline airline;
  standin::StandinCrew crew;
};

// Joins `code` as the member and waits for its link to open; records the phases.
bool timed_join(benchmark::State& state, Fixture& f, Console& member, Console& host,
                const std::string& id, const json::Value& code) {
  json::Value join = json::Value::object();
  join["code"] = code;
  const auto start = Steady::now();
  auto joined = member.call("crew_join", join);
  if (!joined || (*joined)["ok"] != true || !member.await_session(link_open)) return false;
  const auto open = Steady::now();
  if (!host.await_session(link_open)) return false;
  state.SetIterationTime(std::chrono::duration<double>(open - start).count());

  const std::string signals = "/api/acars/v1/crew/sessions/" + id + "/signals";
  auto is = [&](const char* method, const char* pilot, const std::string& path, const char* kind) {
    return [&f, method, pilot, path, kind](const standin::Request& r) {
      if (r.method != method || r.path != path || f.airline.pilot_of(r) != pilot) return false;
      if (!kind) return true;
      auto body = json::try_parse(r.body);
      return body && body->is_object() && (*body)["kind"] == kind;
    };
  };
  const std::string ice = "/api/acars/v1/crew/sessions/" + id + "/ice";
  const std::string join_path = "/api/acars/v1/crew/sessions/join";
  const auto join_request = first_request(f.airline, start, is("POST", "bob", join_path, nullptr));
  // The ICE servers are asked for once the WebRTC stack is loaded (the first time in the
  // process): the time to that request holds the loading.
  const auto member_ice = first_request(f.airline, join_request, is("GET", "bob", ice, nullptr));
  const auto offer = first_request(f.airline, start, is("POST", "bob", signals, "offer"));
  const auto host_poll = first_request(f.airline, offer, is("GET", "ann", signals, nullptr));
  const auto host_ice = first_request(f.airline, host_poll, is("GET", "ann", ice, nullptr));
  const auto answer = first_request(f.airline, offer, is("POST", "ann", signals, "answer"));
  const auto member_poll = first_request(f.airline, answer, is("GET", "bob", signals, nullptr));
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
    Console host(f.airline, "ann");
    Console member(f.airline, "bob");
    auto created = host.call("crew_create", json::Value::object());
    if (!created || (*created)["ok"] != true) {
      state.SkipWithError("crew_create failed");
      return;
    }
    const json::Value& session = (*created)["value"]["session"];
    if (!timed_join(state, f, member, host, session["id"], session["code"])) {
      state.SkipWithError("the link did not open");
      return;
    }
    host.call("crew_leave", json::Value::object());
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
    Console host(f.airline, "ann");
    Console member(f.airline, "bob");
    auto created = host.call("crew_create", json::Value::object());
    if (!created || (*created)["ok"] != true) {
      state.SkipWithError("crew_create failed");
      return;
    }
    const json::Value& session = (*created)["value"]["session"];
    json::Value join = json::Value::object();
    join["code"] = session["code"];
    auto first = member.call("crew_join", join);
    if (!first || (*first)["ok"] != true || !member.await_session(link_open) ||
        !host.await_session(link_open)) {
      state.SkipWithError("the first link did not open");
      return;
    }
    member.call("crew_leave", json::Value::object());
    if (!member.await_session(no_session) || !host.await_session([](const json::Value& s) {
          return s.is_object() && s["runtime"]["links"].empty();
        })) {
      state.SkipWithError("the member did not leave");
      return;
    }
    if (!timed_join(state, f, member, host, session["id"], session["code"])) {
      state.SkipWithError("the link did not open again");
      return;
    }
    host.call("crew_leave", json::Value::object());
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
