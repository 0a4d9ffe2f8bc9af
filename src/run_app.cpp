// The program's entry: the configuration is built on a short-lived thread of
// its own, the app core's start-up and command handler are wired into the
// shell, and the shell runs until an exit request with a code.
#include "run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app_state.h"
#include "commands.h"
#include "setup.h"
#include "shell/desktop_shell.h"
#include "shell/program_restart.h"

namespace tarnel {
namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  AppContext context;
  bool built = false;
  std::string error;  // why building it failed
};

AppContext build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "create-context");
        auto* job = static_cast<ContextJob*>(data);
        try {
          job->context = build_app_context();
          job->built = true;
        } catch (const std::exception& e) {
          job->error = e.what();
        } catch (...) {
          job->error = "an exception of unknown type";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  if (!job.built) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n", job.error.c_str());
    std::exit(101);
  }
  return job.context;
}

}  // namespace

int run_app(int argc, char** argv) {
  ShellOptions options;
  options.context = build_context_on_own_thread();
  std::vector<std::string> args(argv, argv + argc);

  std::shared_ptr<AppState> state;
  ShellHooks hooks;
  hooks.setup = [&state](const Shell& ports) -> std::optional<std::string> {
    SetupResult result = setup_state(ports);
    if (!result.state) return result.error;
    state = std::move(result.state);
    return std::nullopt;
  };
  hooks.invoke = [&state](Call call) { return invoke_handler(state, std::move(call)); };

  int code;
  std::optional<std::filesystem::path> restart;
  {
    DesktopShell shell(std::move(options), std::move(hooks));
    code = shell.run(args);
    restart = shell.restart_program();
    state.reset();
  }
  if (restart) {
    // The new image takes the bus name: the old connection closes on exec.
    const std::string why = restart_program(*restart, args);
    std::fprintf(stderr, "Could not restart: %s\n", why.c_str());
    return 1;
  }
  return code;
}

}  // namespace tarnel
