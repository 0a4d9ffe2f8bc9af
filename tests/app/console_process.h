#pragma once
// The console program as a child process, talked to through pipes: JSON lines in, JSON
// lines out. Standard input stays open until close_input(), so a test can wait for events
// that come after an answer.
//
//   ConsoleProcess c({CONSOLE_PATH, "--config-dir", dir, "--data-dir", dir, "--minimized"});
//   c.send(R"({"cmd":"get_pilot"})");
//   auto answer = c.until([](const json::Value& l) { return l.contains("answer"); });
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace tarnel::test {

class ConsoleProcess {
 public:
  explicit ConsoleProcess(const std::vector<std::string>& args);
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  void send(const std::string& line);
  void close_input();

  // The next line, or none after `timeout` or at the end of the output.
  std::optional<json::Value> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Reads until a line satisfies `match`, waiting at most `per_line` for each line; the
  // lines on the way are kept in `seen`.
  template <class F>
  std::optional<json::Value> until(F match,
                                   std::chrono::milliseconds per_line = std::chrono::seconds(10)) {
    while (auto line = next(per_line)) {
      if (match(*line)) return line;
    }
    return std::nullopt;
  }

  // Waits for the process to end; its exit status, or -1 when it did not exit.
  int wait();
  // Ends the process at once with SIGKILL, as a crash or power cut would, and reaps it.
  void kill_now();
  // The running process; -1 once it has ended.
  pid_t pid() const { return pid_; }

  std::vector<std::string> seen;

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

}  // namespace tarnel::test
