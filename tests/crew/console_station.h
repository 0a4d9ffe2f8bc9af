#pragma once
// A crew station as a console process for tests (see ConsoleStationProcess): signals it is
// sent must reach it, and it must exit cleanly unless it was killed.
//
//   test::ConsoleStation host(airline, "ann", {});
//   auto created = host.call("crew_create");
//   host.await_session([](const json::Value& s) { return test::console_links_open(s, 1); });
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "airline/airline.h"
#include "base/json.h"
#include "console_station_process.h"

namespace tarnel::test {

class ConsoleStation {
 public:
  ConsoleStation(standin::StandinAirline& airline, const std::string& pilot,
                 ConsoleStationOptions options);
  ~ConsoleStation();
  ConsoleStation(const ConsoleStation&) = delete;
  ConsoleStation& operator=(const ConsoleStation&) = delete;

  // Sends `sig` to the console itself, not its wrapper. SIGSTOP freezes every thread of it
  // at once: it sends nothing more and answers nothing, as a station whose link dropped.
  void send_signal(int sig);

  // Sends the command and waits for its answer line.
  std::optional<json::Value> call(const std::string& cmd,
                                  json::Value args = json::Value::object()) {
    return process_.call(cmd, std::move(args));
  }

  // Waits for a "crew-session" payload satisfying `pred` (the newest one seen counts).
  bool await_session(const std::function<bool(const json::Value&)>& pred,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return process_.await_session(pred, limit);
  }
  // Every "crew-session" payload seen so far, oldest first.
  const std::vector<json::Value>& sessions() const { return process_.sessions(); }

  // A manual clock's moves (see ConsoleStationProcess).
  void run_clock(double pace = 1.0) { process_.run_clock(pace); }
  void hold_clock() { process_.hold_clock(); }
  std::optional<ClockReading> move_clock(std::chrono::milliseconds by) {
    return process_.move_clock(by);
  }

 private:
  ConsoleStationProcess process_;
  bool stopped_ = false;
  bool killed_ = false;
};

}  // namespace tarnel::test
