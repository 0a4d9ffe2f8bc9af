#pragma once
// The program as a Linux desktop application: one GtkApplication (single
// instance over D-Bus), the hidden main window with its web view, the page
// served from compiled-in assets, the command bridge, the status-bar item and
// the quit rules. GTK and WebKit stay inside the .cpp files.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/call.h"
#include "ports/shell.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/web_sandbox.h"

namespace tarnel {

struct ShellHooks {
  // Builds the back end once the hidden main window exists, on the main
  // thread, before any command is handled. An error text stops start-up.
  std::function<std::optional<std::string>(const Shell& ports)> setup;
  // Handles one command the page may call; false when the name is unknown.
  std::function<bool(Call call)> invoke;
  // Runs on the main thread once start-up has finished (tests drive the
  // program from here).
  std::function<void()> started;
};

struct ShellOptions {
  AppContext context = build_app_context();
  std::string application_id;             // default: the context's identifier
  AssetLookup assets;                     // default: the program's compiled-in page
  std::shared_ptr<PathResolver> paths;    // default: XDG folders
  std::shared_ptr<LinkOpener> links;      // default: the desktop's URL handler
  std::shared_ptr<LoginItem> login_item;  // default: the XDG autostart entry
  // The tools of the page process's sandbox; without them, or where they cannot run, the
  // page runs without it.
  WebSandboxTools web_sandbox;
};

class DesktopShell {
 public:
  DesktopShell(ShellOptions options, ShellHooks hooks);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Runs the application until an exit request with a code; answers that
  // code. A second launch hands its arguments to the running instance and
  // answers 0.
  int run(const std::vector<std::string>& args);

  // An exit request: with a code the loop ends with it; without one the
  // request is refused (answers false) and the program runs on. Main thread.
  bool request_exit(std::optional<int> code);

  // The program to start in place of this one when the loop ended for a restart.
  std::optional<std::filesystem::path> restart_program() const;

  // The code of the exit requested so far, if any: the loop ends with it once
  // control returns to it.
  std::optional<int> requested_exit_code() const;

  // The application's facilities as the app core sees them.
  const Shell& ports() const;

  // The main window (GtkWindow*) and its view (WebKitWebView*), for tests;
  // null before start-up.
  void* native_window() const;
  void* native_web_view() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnel
