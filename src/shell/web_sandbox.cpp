#include "shell/web_sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace tarnel {
namespace {

bool executable(const std::filesystem::path& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

WebSandboxCheck check_web_sandbox(const WebSandboxTools& tools) {
  if (!executable(tools.bubblewrap))
    return {false, tools.bubblewrap.string() + " is not installed"};
  if (!executable(tools.dbus_proxy))
    return {false, tools.dbus_proxy.string() + " is not installed"};

  // A trial in the same namespaces the web process gets: a user namespace (unprivileged
  // where the system allows it), with its own processes, network, IPC and host name.
  const std::string bwrap = tools.bubblewrap.string();
  std::vector<const char*> argv{bwrap.c_str(), "--ro-bind", "/",   "/",  "--proc", "/proc",
                                "--dev",       "/dev",      "--unshare-all", "--die-with-parent",
                                "true",        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, bwrap.c_str(), &actions, nullptr,
                                    const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {false, bwrap + " could not be started: " + std::strerror(spawned)};

  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return {false, bwrap + " could not be waited for"};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {false, bwrap + " cannot make the sandbox's namespaces here"};
  return {true, {}};
}

}  // namespace tarnel
