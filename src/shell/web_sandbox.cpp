#include "shell/web_sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnel {
namespace {

bool executable(const std::filesystem::path& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// Reaps `pid` if it has ended by `until`; answers its wait status, or nothing while it runs.
// A short nap between looks: the trial takes tens of milliseconds.
std::optional<int> reap_by(pid_t pid, std::chrono::steady_clock::time_point until) {
  for (;;) {
    int status = 0;
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) return status;
    if (waited < 0 && errno != EINTR) return -1;  // not ours to wait for any more
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string seconds_text(std::chrono::milliseconds span) {
  const long long ms = span.count();
  if (ms > 0 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

WebSandboxTrial::WebSandboxTrial(WebSandboxTools tools)
    : tools_(std::move(tools)),
      deadline_(std::chrono::steady_clock::now() + tools_.trial_deadline) {
  if (!executable(tools_.bubblewrap)) {
    answer_ = {false, tools_.bubblewrap.string() + " is not installed"};
    return;
  }
  if (!executable(tools_.dbus_proxy)) {
    answer_ = {false, tools_.dbus_proxy.string() + " is not installed"};
    return;
  }
  // A trial in the same namespaces the web process gets: a user namespace (unprivileged
  // where the system allows it), with its own processes, network, IPC and host name.
  const std::string bwrap = tools_.bubblewrap.string();
  std::vector<const char*> argv{
      bwrap.c_str(),   "--ro-bind",         "/",    "/",    "--proc", "/proc", "--dev", "/dev",
      "--unshare-all", "--die-with-parent", "true", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, bwrap.c_str(), &actions, nullptr,
                                    const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    answer_ = {false, bwrap + " could not be started: " + std::strerror(spawned)};
    return;
  }
  pid_ = pid;
}

WebSandboxTrial::~WebSandboxTrial() {
  stop();
}

WebSandboxCheck WebSandboxTrial::result() {
  if (answer_) return *answer_;
  const std::string bwrap = tools_.bubblewrap.string();
  const std::optional<int> status = reap_by(pid_, deadline_);
  if (!status) {
    stop();
    answer_ = {false,
               bwrap + " did not finish its trial within " + seconds_text(tools_.trial_deadline)};
  } else {
    pid_ = -1;
    if (*status < 0) {
      answer_ = {false, bwrap + " could not be waited for"};
    } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      answer_ = {false, bwrap + " cannot make the sandbox's namespaces here"};
    } else {
      answer_ = {true, {}};
    }
  }
  return *answer_;
}

void WebSandboxTrial::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // A killed process ends at once; one stuck in the kernel is left for the system to reap
  // rather than holding the program's end.
  reap_by(pid_, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  pid_ = -1;
}

WebSandboxCheck check_web_sandbox(const WebSandboxTools& tools) {
  WebSandboxTrial trial(tools);
  return trial.result();
}

}  // namespace tarnel
