#pragma once
// A shell without a window: the main loop is a plain job queue run on the
// calling thread, and what a window would show (events, tray text, opened
// links, the window itself) is written as JSON lines.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/shell.h"

namespace tarnel {

// Serialised writer of whole lines.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const std::string& line);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

class HeadlessMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> job) override;
  // Runs jobs until stop(); answers the exit code.
  int run();
  void stop(int code);
  // Runs the jobs queued so far (and those they queue), then returns.
  void drain();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::optional<int> exit_code_;
};

struct HeadlessOptions {
  std::filesystem::path config_dir;       // empty: XDG
  std::filesystem::path data_dir;         // empty: XDG
  std::vector<std::string> args;          // process arguments, program first
  bool launch_links = false;              // hand links to the desktop instead of printing them
  std::shared_ptr<LoginItem> login_item;  // default: the XDG autostart entry
  size_t worker_threads = 4;              // of the asynchronous runtime
};

// Builds a Shell whose facilities print to `out`, whose main loop is `loop`
// and which runs its own asynchronous runtime.
Shell make_headless_shell(const HeadlessOptions& options, std::shared_ptr<HeadlessMainLoop> loop,
                          std::shared_ptr<LineWriter> out);

// Hands a URL to the running program as a second launch with it would. Main thread only.
void hand_deep_link(const Shell& shell, const std::string& url);

// The program to start in place of this one, once an installed update asked for a restart.
std::optional<std::filesystem::path> requested_restart(const Shell& shell);

// Stops the shell's runtime and waits for its threads; tasks that have not
// finished are dropped. Call on the main thread before dropping the state.
void stop_runtime(const Shell& shell);

}  // namespace tarnel
