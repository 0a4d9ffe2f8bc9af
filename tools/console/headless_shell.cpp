/*
 * Builds the shell's facilities for a program without a window. What a desktop would show becomes
 * JSON lines through one shared LineWriter, and main-thread work waits in HeadlessMainLoop. The
 * application control shares that loop, so an exit or restart request ends the caller's run().
 * Events and links are written directly by the calling thread, while showing the window goes
 * through the queue. After run() returns, the caller can ask for a restart program, stop the
 * runtime and drain the remaining jobs.
 */
#include "headless_shell.h"

#include <ostream>

#include "base/json_strict.h"
#include "base/program_version.h"
#include "base/runtime.h"
#include "shell/runtime_tasks.h"
#include "shell/xdg_platform.h"

namespace tarnel {
namespace {

// The two folders are decided separately: giving only a config folder leaves the data folder to
// XDG.
class FixedPaths final : public PathResolver {
 public:
  FixedPaths(std::filesystem::path config, std::filesystem::path data)
      : config_(std::move(config)), data_(std::move(data)) {}
  ResolvedPath config_dir() override {
    return config_.empty() ? xdg_.config_dir() : ResolvedPath{config_, {}};
  }
  ResolvedPath data_dir() override {
    return data_.empty() ? xdg_.data_dir() : ResolvedPath{data_, {}};
  }

 private:
  std::filesystem::path config_, data_;
  XdgPaths xdg_;
};

class PrintingEvents final : public EventSink {
 public:
  explicit PrintingEvents(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
  bool deliver(const std::string& name, const std::string& payload_json) override {
    // The name is escaped here, but the payload is inserted as it stands. It must already be one
    // line of valid JSON, or the whole output line is broken.
    out_->write("{\"event\":" + json::Value(name).dump() + ",\"payload\":" + payload_json + "}");
    return true;
  }

 private:
  std::shared_ptr<LineWriter> out_;
};

class PrintingLinks final : public LinkOpener {
 public:
  explicit PrintingLinks(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
  bool open_url(const std::string& url) override {
    // By default dump() throws on invalid UTF-8. The replace handler writes a substitute character
    // instead, so an odd URL still gives a line.
    out_->write("{\"openUrl\":" + json::Value(url).dump(-1, ' ', false, json::Value::error_handler_t::replace) +
                "}");
    return true;
  }

 private:
  std::shared_ptr<LineWriter> out_;
};

class HeadlessApp final : public AppControl {
 public:
  HeadlessApp(std::shared_ptr<HeadlessMainLoop> loop, std::shared_ptr<LineWriter> out)
      : loop_(std::move(loop)), out_(std::move(out)) {}
  std::string package_version() override { return kProgramVersion; }
  bool main_window_exists() override { return true; }
  void show_main_window() override {
    // Queued so that the line keeps its place among other main-loop work. The job holds the writer
    // itself and does not depend on this object.
    loop_->post([out = out_] { out->write("{\"window\":\"shown\"}"); });
  }
  void exit_app(int code) override { loop_->stop(code); }
  void restart_app(const std::filesystem::path& program) override {
    out_->write("{\"restart\":true}");
    {
      std::lock_guard lock(mutex_);
      // Stored before the loop is stopped, so the main thread finds the program once run() has
      // returned.
      restart_program_ = program;
    }
    loop_->stop(0);
  }
  std::optional<std::filesystem::path> restart_program() {
    std::lock_guard lock(mutex_);
    return restart_program_;
  }

 private:
  std::shared_ptr<HeadlessMainLoop> loop_;
  std::shared_ptr<LineWriter> out_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> restart_program_;
};

class PrintingTrayItem final : public TrayMenuItem {
 public:
  explicit PrintingTrayItem(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
  bool set_label(const std::string& text) override {
    out_->write("{\"tray\":" + json::Value(text).dump(-1, ' ', false, json::Value::error_handler_t::replace) +
                "}");
    return true;
  }

 private:
  std::shared_ptr<LineWriter> out_;
};

// Remembers the id of the tray it built. A tooltip for another id is refused, and the tooltip text
// itself is not printed.
class HeadlessTray final : public TrayHost {
 public:
  explicit HeadlessTray(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
  TrayBuild build_tray(const TraySpec& spec) override {
    id_ = spec.id;
    return {std::make_shared<PrintingTrayItem>(out_), {}};
  }
  bool set_tooltip(const std::string& item_id, const std::string&) override {
    return item_id == id_;
  }
  // The console stands in for a desktop whose tray shows the item.
  void watch_host(std::function<void(bool)> on_change) override { on_change(true); }

 private:
  std::shared_ptr<LineWriter> out_;
  std::string id_;
};

class ArgDeepLinks final : public DeepLinks {
 public:
  explicit ArgDeepLinks(std::vector<std::string> args) : args_(std::move(args)) {}
  void on_open_urls(std::function<void(const std::string&)> receiver) override {
    receiver_ = std::move(receiver);
  }
  std::optional<std::vector<std::string>> launch_urls() override {
    std::vector<std::string> urls;
    // Starts at 1 because the first argument is the program. Only arguments that begin with the
    // scheme count; others are passed over.
    for (size_t i = 1; i < args_.size(); ++i)
      if (args_[i].rfind("tarnel-acars:", 0) == 0) urls.push_back(args_[i]);
    return urls;
  }
  // URLs handed over while the program runs, as a second launch hands them.
  void open(const std::vector<std::string>& urls) {
    // The receiver takes a JSON array as text, so one URL arrives as a list of one. Without a
    // receiver the URLs are dropped.
    if (receiver_) receiver_(json::Value(urls).dump());
  }

 private:
  std::vector<std::string> args_;
  std::function<void(const std::string&)> receiver_;
};

}  // namespace

// A shell whose deep links are of another kind is left alone, as the cast then gives null.
void hand_deep_link(const Shell& shell, const std::string& url) {
  if (auto links = std::dynamic_pointer_cast<ArgDeepLinks>(shell.deep_links)) links->open({url});
}

std::optional<std::filesystem::path> requested_restart(const Shell& shell) {
  if (auto app = std::dynamic_pointer_cast<HeadlessApp>(shell.app)) return app->restart_program();
  return std::nullopt;
}

void stop_runtime(const Shell& shell) {
  if (!shell.runtime) return;
  shell.runtime->stop();
  shell.runtime->join();
}

void LineWriter::write(const std::string& line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  // Flushed for each line, so a driver reading through a pipe gets it at once.
  out_.flush();
}

void HeadlessMainLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void HeadlessMainLoop::stop(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins. A restart's stop(0) does not replace the code of an earlier exit.
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_one();
}

int HeadlessMainLoop::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return exit_code_.has_value() || !jobs_.empty(); });
      // Stopping goes before queued work: with three jobs waiting, run() returns at once and
      // leaves all three for drain().
      if (exit_code_) return *exit_code_;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock, since a job may itself call post() or stop(), which take the same
    // mutex.
    job();
  }
}

// Takes no notice of the exit code and never waits, so it can run the jobs left behind after
// stop().
void HeadlessMainLoop::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

Shell make_headless_shell(const HeadlessOptions& options, std::shared_ptr<HeadlessMainLoop> loop,
                          std::shared_ptr<LineWriter> out) {
  Shell shell;
  shell.paths = std::make_shared<FixedPaths>(options.config_dir, options.data_dir);
  shell.main_loop = loop;
  shell.events = std::make_shared<PrintingEvents>(out);
  if (options.launch_links)
    shell.links = std::make_shared<DefaultUrlHandler>();
  else
    shell.links = std::make_shared<PrintingLinks>(out);
  shell.login_item = options.login_item ? options.login_item
                                        : std::make_shared<XdgAutostart>(current_executable());
  shell.app = std::make_shared<HeadlessApp>(loop, out);
  shell.tray = std::make_shared<HeadlessTray>(out);
  shell.deep_links = std::make_shared<ArgDeepLinks>(options.args);
  RuntimeOptions runtime_options;
  runtime_options.worker_threads = options.worker_threads;
  shell.runtime = std::make_shared<Runtime>(runtime_options);
  shell.tasks = std::make_shared<RuntimeTasks>(shell.runtime);
  shell.args = options.args;
  return shell;
}

}  // namespace tarnel
