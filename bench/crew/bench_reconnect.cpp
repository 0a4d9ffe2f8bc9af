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
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "app/console_process.h"
#include "auth/keychain.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Clock_ = std::chrono::steady_clock;

class Console {
 public:
  Console(standin::StandinAirline& airline, const std::string& pilot) {
    std::ofstream(dir_.path() / "settings.json")
        << R"({"baseUrlOverride":")" << airline.base_url() << "\"}\n";
    // The shell notes its process id and becomes the console.
    process_ = std::make_unique<test::ConsoleProcess>(std::vector<std::string>{
        TARNEL_KEYRING_WRAPPER, "sh", "-c",
        "printf %s \"$1\" | secret-tool store --label=tarnel service \"$2\" account \"$3\" && "
        "echo $$ > \"$4\" && shift 4 && exec \"$@\"",
        "sh", airline.issue_refresh_token_for(pilot), kKeychainService, "refresh-token@127.0.0.1",
        (dir_.path() / "console.pid").string(), TARNEL_CONSOLE_PATH, "--config-dir",
        dir_.path().string(), "--data-dir", dir_.path().string(), "--minimized", "--crew-address",
        "127.0.0.1"});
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

  // Waits for a "crew-session" event whose payload satisfies `pred`.
  bool await_session(const std::function<bool(const json::Value&)>& pred,
                     std::chrono::seconds limit = 30s) {
    if (last_ && pred(*last_)) return true;
    const auto deadline = Clock_::now() + limit;
    while (Clock_::now() < deadline) {
      auto line = process_->next(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock_::now()));
      if (!line) return false;
      if (remember(*line) && pred(*last_)) return true;
    }
    return false;
  }

  void send_signal(int sig) {
    if (pid_ <= 0) std::ifstream(dir_.path() / "console.pid") >> pid_;
    if (pid_ > 0) ::kill(pid_, sig);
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
  pid_t pid_ = 0;
};

bool host_link_open(const json::Value& s) {
  if (!s.is_object() || s["reconnecting"] != false) return false;
  const json::Value& links = s["runtime"]["links"];
  return links.size() == 1 && links[0]["open"] == true;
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
  Console host(airline, "ann");
  Console member(airline, "bob");
  auto created = host.call("crew_create", json::Value::object());
  if (!created || (*created)["ok"] != true) {
    state.SkipWithError("crew_create failed");
    return;
  }
  const std::string id = (*created)["value"]["session"]["id"];
  json::Value join = json::Value::object();
  join["code"] = (*created)["value"]["session"]["code"];
  if (!member.call("crew_join", join) || !member.await_session(host_link_open) ||
      !host.await_session(host_link_open)) {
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
    host.send_signal(SIGSTOP);
    if (!member.await_session(reconnecting)) {
      host.send_signal(SIGCONT);
      state.SkipWithError("the member did not notice");
      break;
    }
    noticed_total += std::chrono::duration<double>(Clock_::now() - cut).count();
    while (!fetched_since(cut) && Clock_::now() - cut < 60s) std::this_thread::sleep_for(10ms);
    host.send_signal(SIGCONT);
    const auto back = Clock_::now();
    const bool reopened = member.await_session(host_link_open, 60s);
    state.SetIterationTime(std::chrono::duration<double>(Clock_::now() - back).count());
    if (!reopened || !host.await_session(host_link_open)) {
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
