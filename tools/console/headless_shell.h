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

#include "shell.h"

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

// Task runner of the headless shell (stands in for the asynchronous runtime).
class ThreadPoolTasks final : public TaskSpawner {
 public:
  explicit ThreadPoolTasks(size_t threads);
  ~ThreadPoolTasks() override;
  void spawn(std::function<void()> work) override;
  // Waits for every task spawned so far; call before dropping the state.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct HeadlessOptions {
  std::filesystem::path config_dir;       // empty: XDG
  std::filesystem::path data_dir;         // empty: XDG
  std::vector<std::string> args;          // process arguments, program first
  bool launch_links = false;              // hand links to the desktop instead of printing them
  std::shared_ptr<LoginItem> login_item;  // default: the XDG autostart entry
  size_t task_threads = 4;
};

// Builds a Shell whose facilities print to `out` and whose main loop is
// `loop`. The task pool lives as long as the returned shell's spawner.
Shell make_headless_shell(const HeadlessOptions& options, std::shared_ptr<HeadlessMainLoop> loop,
                          std::shared_ptr<LineWriter> out);

}  // namespace tarnel
