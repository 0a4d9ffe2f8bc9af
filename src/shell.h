#pragma once
// The app handle: the shell facilities the core reaches, each behind a small
// interface so the same core runs inside the desktop shell and headless.
#include <memory>
#include <string>
#include <vector>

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
  // The process arguments, the program path first.
  std::vector<std::string> args;
};

}  // namespace tarnel
