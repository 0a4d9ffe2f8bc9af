#pragma once
// A crew station as a console process (the program's start-up without a window) with a
// Secret Service of its own, signed in to the stand-in airline as its own pilot, its links
// on 127.0.0.1. It asserts nothing, so benchmarks drive it as well as tests
// (test::ConsoleStation adds the tests' checks).
//
//   test::ConsoleStationProcess host(airline, "ann", {});
//   auto created = host.call("crew_create");
//   host.await_session([](const json::Value& s) { return test::console_links_open(s, 1); });
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../app/console_process.h"
#include "airline/airline.h"
#include "base/json.h"
#include "temp_dir.h"

namespace tarnel::test {

struct ConsoleStationOptions {
  bool relay_only = false;  // relayed candidates only
  double time_scale = 1.0;  // the console's clock runs that many times faster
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

  // Ends the console's input and reads its output to the end; its exit status.
  int finish();

 private:
  void record(const json::Value& line);

  TempDir dir_;
  std::unique_ptr<ConsoleProcess> process_;
  std::vector<json::Value> sessions_;
  pid_t pid_ = 0;
  bool finished_ = false;
};

// Whether a "crew-session" payload shows `count` links, all open.
bool console_links_open(const json::Value& status, std::size_t count);

}  // namespace tarnel::test
