#pragma once
// The app handle: the shell facilities the core reaches, each behind a small
// interface so the same core runs inside the desktop shell and headless.
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ports/app_control.h"
#include "ports/deep_links.h"
#include "ports/event_sink.h"
#include "ports/link_opener.h"
#include "ports/login_item.h"
#include "ports/main_loop.h"
#include "ports/path_resolver.h"
#include "ports/task_spawner.h"
#include "ports/tray_host.h"

namespace tarnel {

class Runtime;

// Threads: the core calls `tray`, `events`, `links`, `login_item` and
// `deep_links` only on the main thread (the thread that runs `main_loop`);
// `main_loop->post`, `tasks->spawn` and `app->show_main_window` may be called
// from any thread and never wait. Start-up (setup_state) and every command
// handler call (invoke_handler) happen on the main thread.
struct Shell {
  std::shared_ptr<PathResolver> paths;
  std::shared_ptr<MainLoop> main_loop;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<LinkOpener> links;
  std::shared_ptr<LoginItem> login_item;
  std::shared_ptr<AppControl> app;
  std::shared_ptr<TrayHost> tray;
  std::shared_ptr<DeepLinks> deep_links;
  std::shared_ptr<TaskSpawner> tasks;
  // The asynchronous runtime the shell runs for the program; services start
  // their loops on it.
  std::shared_ptr<Runtime> runtime;
  // The time every service's timers and timestamps follow; none: real time.
  std::shared_ptr<Clock> clock;
  // The process arguments, the program path first.
  std::vector<std::string> args;
};

// The shell's clock, or real time when it has none.
inline std::shared_ptr<Clock> clock_of(const Shell& shell) {
  return shell.clock ? shell.clock : std::make_shared<SystemClock>();
}

}  // namespace tarnel
