// Figures of the desktop shell with the program's own page, under a virtual
// display (scripts/run-bench.sh runs it through scripts/test-env/with-display.sh):
// the time from process start to the window first showing the page (the rule of
// first_paint.h, which trivial-webkit-page follows too) and to the page's first
// command, and the memory of the shell and its web processes after five idle
// seconds. bench/run_first_paint_compare.sh runs it with --first-paint beside the
// trivial page.
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "first_paint.h"
#include "setup.h"
#include "shell/desktop_shell.h"

using namespace tarnel;
namespace fs = std::filesystem;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

// Runs the main loop until the condition holds; false after the limit.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// Proportional set size of a process, in kB; 0 when it cannot be read.
long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

std::vector<std::pair<pid_t, std::string>> descendants(pid_t root) {
  std::vector<std::pair<pid_t, std::string>> found;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid != parent) continue;
      const pid_t pid = std::stoi(name);
      const auto open = line.find('(');
      found.emplace_back(pid, line.substr(open + 1, close - open - 1));
      frontier.push_back(pid);
    }
  }
  return found;
}

// The program's window and its web view, once the shell has built them.
std::pair<GtkWidget*, WebKitWebView*> program_window() {
  std::pair<GtkWidget*, WebKitWebView*> found{nullptr, nullptr};
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWidget* child = GTK_IS_BIN(it->data) ? gtk_bin_get_child(GTK_BIN(it->data)) : nullptr;
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      found = {GTK_WIDGET(it->data), WEBKIT_WEB_VIEW(child)};
      break;
    }
  }
  g_list_free(windows);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // --first-paint: only the time from start to the window first showing the page, then end.
  const bool first_paint_only = argc > 1 && std::string(argv[1]) == "--first-paint";
  const double at_entry = bench::ms_since_process_start() / 1000.0;
  const SteadyTime entry = std::chrono::steady_clock::now();
  std::shared_ptr<AppState> state;
  std::optional<SteadyTime> first_command;
  std::optional<double> first_paint_ms;
  std::unique_ptr<DesktopShell> shell;
  int result = 1;

  ShellHooks hooks;
  hooks.setup = [&](const Shell& ports) -> std::optional<std::string> {
    // The window and its page are built, the page not loaded yet.
    const auto [window, view] = program_window();
    if (window == nullptr) return std::string("no window with a web view");
    bench::on_first_paint(window, view, [&](double ms) { first_paint_ms = ms; });
    SetupResult setup = setup_state(ports);
    if (!setup.state) return setup.error;
    state = setup.state;
    return std::nullopt;
  };
  hooks.invoke = [&](Call call) {
    if (!first_command) first_command = std::chrono::steady_clock::now();
    return invoke_handler(state, std::move(call));
  };
  hooks.started = [&] {
    if (!spin_until([&] { return first_paint_ms.has_value(); }, std::chrono::seconds(60))) {
      std::cerr << "the window did not show the page within 60 s\n";
      shell->request_exit(1);
      return;
    }
    if (first_paint_only) {
      std::cout << "start to first paint: " << static_cast<long>(*first_paint_ms) << " ms\n";
      shell->request_exit(0);
      return;
    }
    if (!spin_until([&] { return first_command.has_value(); }, std::chrono::seconds(60))) {
      std::cerr << "the page sent no command within 60 s\n";
      shell->request_exit(1);
      return;
    }
    const double first_ms =
        at_entry * 1000 + std::chrono::duration<double, std::milli>(*first_command - entry).count();
    // Idle: nothing happens in the page for a while.
    const auto idle_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    spin_until([&] { return std::chrono::steady_clock::now() > idle_until; },
               std::chrono::seconds(10));
    std::ostringstream report;
    report << "launch to first command: " << static_cast<long>(first_ms) << " ms\n";
    report << "start to first paint: " << static_cast<long>(*first_paint_ms) << " ms\n";
    long total = pss_kb(getpid());
    report << "PSS shell process (" << getpid() << "): " << total << " kB\n";
    for (const auto& [pid, name] : descendants(getpid())) {
      const long kb = pss_kb(pid);
      total += kb;
      report << "PSS " << name << " (" << pid << "): " << kb << " kB\n";
    }
    report << "PSS total: " << total << " kB\n";
    std::cout << report.str();
    shell->request_exit(0);
  };

  shell = std::make_unique<DesktopShell>(ShellOptions{}, std::move(hooks));
  result = shell->run({"tarnel-didad"});
  shell.reset();
  state.reset();
  return result;
}
