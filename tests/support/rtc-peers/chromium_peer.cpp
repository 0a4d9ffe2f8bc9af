// chromium-peer: a foreign WebRTC data-channel peer for interop tests, played by headless
// Chromium.
//
//   chromium-peer --role offerer|answerer [--ice-server URL --ice-user U --ice-pass P]
//   [--relay-only]
//
// Same line protocol as pion-peer. The bridge serves peer.html and a WebSocket ("/signal") on
// 127.0.0.1, starts Chromium on the page with a fresh profile, hands the page its
// configuration and every stdin line, and prints what the page sends out. When stdin closes
// the page closes its connection, Chromium is stopped and the profile removed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "kit/server.h"

extern char** environ;

namespace {

namespace standin = tarnel::standin;
using namespace std::chrono_literals;

struct Options {
  std::string role;
  std::string ice_server;
  std::string ice_user;
  std::string ice_pass;
  bool relay_only = false;
};

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--role") {
      ok = value(o.role);
    } else if (arg == "--ice-server") {
      ok = value(o.ice_server);
    } else if (arg == "--ice-user") {
      ok = value(o.ice_user);
    } else if (arg == "--ice-pass") {
      ok = value(o.ice_pass);
    } else if (arg == "--relay-only") {
      o.relay_only = true;
    } else {
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  if (o.role != "offerer" && o.role != "answerer") return std::nullopt;
  return o;
}

const auto started = std::chrono::steady_clock::now();

void diag(const std::string& text) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%lld.%03lld s] ", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  std::string line = "chromium-peer: " + std::string(stamp) + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// What the bridge shares between the stdin loop, the server thread and the browser watcher.
class Bridge {
 public:
  // A line for stdout; lines never interleave.
  void print(const std::string& line) {
    std::lock_guard lock(out_mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  void print_error(const std::string& message) {
    diag(message);
    print(tarnel::json::dump(tarnel::json::Value{{"type", "error"}, {"message", message}}));
  }

  void set_config(std::string config) { config_ = std::move(config); }

  void on_open(const standin::SessionPtr& session) {
    std::lock_guard lock(mu_);
    if (session_) {
      diag("a second page connected; closing it");
      session->close(1008, "taken");
      return;
    }
    session_ = session;
    diag("page connected");
    cv_.notify_all();
    session_->send_text(config_);
    for (auto& line : pending_) session_->send_text(std::move(line));
    pending_.clear();
  }

  void on_message(const standin::SessionPtr& session, standin::WsMessage message) {
    const std::string& text = message.data;
    if (text.rfind("out:", 0) == 0) {
      print(text.substr(4));
    } else if (text.rfind("log:", 0) == 0) {
      diag("page: " + text.substr(4));
    } else if (text == "bye") {
      std::lock_guard lock(mu_);
      bye_ = true;
      cv_.notify_all();
    } else {
      diag("unexpected message from the page");
    }
    (void)session;
  }

  // True once the page connected; false when it did not within `timeout` or the browser
  // ended first.
  bool wait_page(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return session_ || browser_exited_ || stopping; });
    return session_ != nullptr;
  }

  void on_close(const standin::SessionPtr& session) {
    std::lock_guard lock(mu_);
    if (session != session_) return;
    page_gone_ = true;
    cv_.notify_all();
    if (!stopping) print_error("the page went away");
  }

  void deliver(std::string line) {
    std::lock_guard lock(mu_);
    if (session_ && !page_gone_) {
      session_->send_text(std::move(line));
    } else if (!session_) {
      pending_.push_back(std::move(line));
    }
  }

  // Asks the page to close its connection; waits for its word (or for it to go away).
  void say_bye(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!session_ || page_gone_) return;
    session_->send_text("bye");
    cv_.wait_for(lock, timeout, [&] { return bye_ || page_gone_ || browser_exited_; });
  }

  void browser_exited(int status) {
    std::lock_guard lock(mu_);
    browser_exited_ = true;
    browser_status_ = status;
    cv_.notify_all();
  }

  bool wait_browser_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return browser_exited_; });
  }

  void stop() {
    std::lock_guard lock(mu_);
    stopping = true;
    cv_.notify_all();
  }

  std::atomic<bool> stopping{false};

 private:
  std::mutex out_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string config_;
  standin::SessionPtr session_;
  std::deque<std::string> pending_;
  bool bye_ = false;
  bool page_gone_ = false;
  bool browser_exited_ = false;
  int browser_status_ = 0;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The end of the browser's own log, for when something went wrong (it is too chatty to pass
// on every time).
void dump_browser_log(const std::string& log) {
  auto text = read_file(log).value_or("");
  constexpr std::size_t tail = 8192;
  if (text.size() > tail) text.erase(0, text.size() - tail);
  diag("browser log (" + log + "):\n" + text);
}

// Starts the browser in this process's group (whoever stops us can stop it too), with its
// output in `log` and its settings and caches inside the profile folder.
pid_t start_browser(const std::string& url, const std::string& profile, const std::string& log) {
  std::vector<std::string> args = {
      TARNEL_CHROMIUM,
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-dev-shm-usage",
      "--password-store=basic",
      "--mute-audio",
      // Real host addresses instead of mDNS names, loopback included: the other peer runs on
      // this machine and resolves no mDNS.
      "--disable-features=WebRtcHideLocalIpsWithMdns",
      "--allow-loopback-in-peer-connection",
      "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream",
      "--user-data-dir=" + profile,
      url,
  };
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("XDG_CACHE_HOME=", 0) == 0 ||
        entry.rfind("HOME=", 0) == 0) {
      continue;
    }
    env_store.push_back(std::move(entry));
  }
  env_store.push_back("HOME=" + profile);
  env_store.push_back("XDG_CONFIG_HOME=" + profile + "/config");
  env_store.push_back("XDG_CACHE_HOME=" + profile + "/cache");
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// Our child processes: the browser's helpers that outlived it come to us (we are their
// subreaper).
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const pid_t self = getpid();
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    // Plain read(2): the process may end while it is read (ESRCH), which
    // std::filebuf turns into an exception.
    const int fd =
        ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) continue;
    const std::string text(buf, static_cast<std::size_t>(n));
    // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == self) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

// Ends and reaps every process the browser left behind, so none still writes to the profile
// while it is removed.
void end_leftovers(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = children();
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) return;
    for (pid_t pid : left) kill(pid, SIGKILL);
    for (pid_t pid : left) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Browser helpers orphaned when the browser ends become our children, to be ended before
  // the profile goes.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  auto options = parse_args(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: chromium-peer --role offerer|answerer [--ice-server URL --ice-user U "
                 "--ice-pass P] [--relay-only]\n");
    return 2;
  }

  Bridge bridge;
  auto page = read_file(TARNEL_CHROMIUM_PEER_PAGE);
  if (!page) {
    bridge.print_error(std::string("cannot read the page ") + TARNEL_CHROMIUM_PEER_PAGE);
    return 1;
  }
  bridge.set_config(tarnel::json::dump(tarnel::json::Value{
      {"type", "config"},
      {"role", options->role},
      {"ice_server", options->ice_server},
      {"ice_user", options->ice_user},
      {"ice_pass", options->ice_pass},
      {"relay_only", options->relay_only},
  }));

  standin::Server server;
  server.route("GET", "/peer.html", standin::Reply::html(200, *page));
  server.route("GET", "/favicon.ico", standin::Reply::empty(204));
  server.websocket("/signal",
                   {.on_open = [&](const standin::SessionPtr& s) { bridge.on_open(s); },
                    .on_message = [&](const standin::SessionPtr& s,
                                      standin::WsMessage m) { bridge.on_message(s, std::move(m)); },
                    .on_close = [&](const standin::SessionPtr& s) { bridge.on_close(s); }});
  server.start();

  std::string profile_template =
      (std::filesystem::temp_directory_path() / "tarnel-chromium-XXXXXX").string();
  if (!mkdtemp(profile_template.data())) {
    bridge.print_error(std::string("cannot make a profile folder: ") + std::strerror(errno));
    return 1;
  }
  const std::string profile = profile_template;

  std::string url = server.base_url() + "/peer.html?role=" + options->role;
  // The log sits beside the profile, not in it: the browser may clear its profile folder.
  const std::string log = profile + ".log";
  pid_t browser = start_browser(url, profile, log);
  if (browser < 0) {
    bridge.print_error(std::string("cannot start ") + TARNEL_CHROMIUM + ": " +
                       std::strerror(errno));
    std::filesystem::remove_all(profile);
    return 1;
  }
  std::error_code ignored;
  diag("browser " + std::to_string(browser) + " on " + url);

  std::thread watcher([&] {
    int status = 0;
    while (waitpid(browser, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!bridge.stopping) {
      bridge.print_error("the browser ended early (" + std::to_string(code) + ")");
      dump_browser_log(log);
    }
    bridge.browser_exited(code);
  });
  std::thread page_watch([&] {
    if (!bridge.wait_page(60s) && !bridge.stopping) {
      bridge.print_error("the page did not connect within 60 s");
      dump_browser_log(log);
    }
  });

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    bridge.deliver(line);
  }

  diag("stdin closed, closing");
  bridge.say_bye(5s);
  bridge.stop();
  kill(browser, SIGTERM);
  if (!bridge.wait_browser_exit(5s)) {
    kill(browser, SIGKILL);
    bridge.wait_browser_exit(5s);
  }
  watcher.join();
  page_watch.join();
  end_leftovers(5s);
  server.stop();
  std::filesystem::remove_all(profile, ignored);
  std::filesystem::remove(log, ignored);
  return 0;
}
