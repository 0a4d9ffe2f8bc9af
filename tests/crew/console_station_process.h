#pragma once
// A crew station as a console process (the program's start-up without a window) with a
// Secret Service of its own, signed in to the stand-in airline as its own pilot, its links
// on 127.0.0.1. It asserts nothing, so benchmarks drive it as well as tests
// (test::ConsoleStation adds the tests' checks).
//
//   test::ConsoleStationProcess host(airline, "ann", {});
//   auto created = host.call("crew_create");
//   host.await_session([](const json::Value& s) { return test::console_links_open(s, 1); });
//
// With a manual clock the console's waits end only as the test moves its clock: run_clock()
// moves it at a pace (its polls, status reports and pings follow), hold_clock() stops it
// there, and move_clock() then moves it by exact amounts and tells what waits are pending.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../app/console_process.h"
#include "airline/airline.h"
#include "base/json.h"
#include "temp_dir.h"

namespace tarnel::test {

struct ConsoleStationOptions {
  bool relay_only = false;    // relayed candidates only
  double time_scale = 1.0;    // the console's clock runs that many times faster
  bool manual_clock = false;  // the console's clock stands still until the test moves it
};

// Where a console's manual clock stands and when its pending waits are due, in ms since the
// console started.
struct ClockReading {
  std::int64_t now_ms = 0;
  std::vector<std::int64_t> sleepers_ms;  // earliest first

  bool has_sleeper_at(std::int64_t ms) const;
};

class ConsoleStationProcess {
 public:
  ConsoleStationProcess(standin::StandinAirline& airline, const std::string& pilot,
                        ConsoleStationOptions options);
  // Ends the console as finish() does, if it has not been.
  ~ConsoleStationProcess();
  ConsoleStationProcess(const ConsoleStationProcess&) = delete;
  ConsoleStationProcess& operator=(const ConsoleStationProcess&) = delete;

  // The console's own process id (not its wrapper's), once it has noted it; 0 before.
  pid_t pid();

  // Sends the command and waits for its answer line.
  std::optional<json::Value> call(const std::string& cmd, json::Value args = json::Value::object());

  // Waits for a "crew-session" payload satisfying `pred` (the newest one seen counts).
  bool await_session(const std::function<bool(const json::Value&)>& pred,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Every "crew-session" payload seen so far, oldest first.
  const std::vector<json::Value>& sessions() const { return sessions_; }

  // A manual clock only. Moves it on at `pace` times real time, from a thread of its own,
  // until hold_clock(); moves follow the real time passed, so a late thread catches up.
  void run_clock(double pace = 1.0);
  // Stops run_clock()'s moves: the clock stands where they left it.
  void hold_clock();
  // Moves a held clock on by `by` and waits for the console to say where it stands.
  std::optional<ClockReading> move_clock(std::chrono::milliseconds by);

  // Ends the console's input and reads its output to the end; its exit status.
  int finish();

 private:
  void record(const json::Value& line);
  void send(const std::string& line);

  TempDir dir_;
  std::unique_ptr<ConsoleProcess> process_;
  std::vector<json::Value> sessions_;
  pid_t pid_ = 0;
  bool finished_ = false;

  std::mutex send_mutex_;  // the test's lines and the clock driver's
  std::mutex driver_mutex_;
  std::condition_variable driver_stop_;
  bool stopping_ = false;
  std::thread driver_;
  std::uint64_t clock_moves_ = 0;
};

// Whether a "crew-session" payload shows `count` links, all open.
bool console_links_open(const json::Value& status, std::size_t count);

}  // namespace tarnel::test
