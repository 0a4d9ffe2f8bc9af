// One pilot's program for the crew window test: the real desktop shell with the program's
// own page and the real app core, its crew links kept on the given local addresses, driven
// by JSON lines on standard input:
//
//   {"js": BODY}                     runs BODY as an async function in the page
//   {"until": BODY, "limitMs": N}    runs BODY until it answers true (or N ms have passed)
//   {"snapshot": PATH}               keeps a PNG of what the window's view shows
//   {"key": NAME}                    presses and releases the key (a GDK key name) in the view
//   {"quit": true}                   ends the program (so does the end of the input)
//
// Each command is answered with one line {"result": ...}: the script's answer as JSON text,
// or true/false. Nothing else is written to standard output; the program's own output goes
// to standard error.
//
//   crew_window_station --config-dir DIR --data-dir DIR [--crew-address ADDR]...
//                       [program arguments, --xplane-host HOST:PORT among them]
#include <cairo.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app_state.h"
#include "base/json.h"
#include "base/json_strict.h"
#include "commands.h"
#include "page_script.h"
#include "ports/path_resolver.h"
#include "service_wiring.h"
#include "setup.h"
#include "shell/desktop_shell.h"

using namespace tarnel;
namespace fs = std::filesystem;

namespace {

using tarnel::test::run_js;
using tarnel::test::spin_until;

class FixedPaths final : public PathResolver {
 public:
  FixedPaths(fs::path config, fs::path data) : config_(std::move(config)), data_(std::move(data)) {}
  ResolvedPath config_dir() override { return {config_, {}}; }
  ResolvedPath data_dir() override { return {data_, {}}; }

 private:
  fs::path config_, data_;
};

// Lines read from standard input on a thread of their own; the main loop takes them.
class Inbox {
 public:
  void push(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // A line, or none; `ended` turns true once the input is over and every line was taken.
  std::optional<std::string> take(bool& ended) {
    std::lock_guard lock(mutex_);
    ended = lines_.empty() && closed_;
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

void answer(int fd, const json::Value& result) {
  json::Value line = json::Value::object();
  line["result"] = result;
  const std::string text = line.dump(-1, ' ', false, json::Value::error_handler_t::replace) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool snapshot(WebKitWebView* view, const std::string& path) {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  // Two frames first, so the last status the page received is painted.
  run_js(view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        s->done = true;
      },
      &shot);
  if (!spin_until([&] { return shot.done; }) || !shot.surface) return false;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const bool written =
      cairo_surface_write_to_png(shot.surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(shot.surface);
  return written;
}

// A key press and release as the window system would deliver them to the window.
bool press_key(WebKitWebView* view, const std::string& name) {
  const guint keyval = gdk_keyval_from_name(name.c_str());
  if (keyval == GDK_KEY_VoidSymbol) return false;
  GtkWidget* widget = GTK_WIDGET(view);
  gtk_widget_grab_focus(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    event->key.group = count > 0 ? static_cast<guint8>(keys[0].group) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
  return true;
}

// Runs commands until "quit" or the end of the input.
void serve(WebKitWebView* view, Inbox& inbox, int out) {
  for (;;) {
    std::optional<std::string> line;
    bool ended = false;
    spin_until(
        [&] {
          line = inbox.take(ended);
          return line.has_value() || ended;
        },
        24 * 3600 * 1000);
    if (!line) return;
    ParsedJson parsed = parse_json_strict(*line);
    if (!parsed.value || !parsed.value->is_object()) {
      answer(out, "error:expected a JSON object");
      continue;
    }
    const json::Value& command = *parsed.value;
    if (command.contains("quit")) return;
    if (command.contains("js") && command["js"].is_string()) {
      answer(out, run_js(view, command["js"].get<std::string>()));
    } else if (command.contains("until") && command["until"].is_string()) {
      const int limit = command.contains("limitMs") && command["limitMs"].is_number_integer()
                            ? command["limitMs"].get<int>()
                            : 30000;
      const std::string body = command["until"].get<std::string>();
      answer(out, spin_until([&] { return run_js(view, body) == "true"; }, limit));
    } else if (command.contains("key") && command["key"].is_string()) {
      answer(out, press_key(view, command["key"].get<std::string>()));
    } else if (command.contains("snapshot") && command["snapshot"].is_string()) {
      answer(out, snapshot(view, command["snapshot"].get<std::string>()));
    } else {
      answer(out, "error:unknown command");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The answers keep standard output to themselves.
  const int out = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);

  fs::path config_dir, data_dir;
  LinkTransportOptions links;
  std::vector<std::string> args{"tarnel-didad"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--config-dir" && i + 1 < argc) {
      config_dir = argv[++i];
    } else if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--crew-address" && i + 1 < argc) {
      links.local_addresses.push_back(argv[++i]);
    } else {
      args.push_back(arg);
    }
  }
  if (config_dir.empty() || data_dir.empty()) {
    std::cerr << "usage: crew_window_station --config-dir DIR --data-dir DIR"
                 " [--crew-address ADDR]... [ARGS...]\n";
    return 2;
  }

  auto inbox = std::make_shared<Inbox>();
  // Detached: it may still wait on the input when the program ends.
  std::thread([inbox] {
    std::string line;
    while (std::getline(std::cin, line)) inbox->push(line);
    inbox->close();
  }).detach();

  ShellOptions options;
  options.paths = std::make_shared<FixedPaths>(config_dir, data_dir);
  ServiceFactories factories = default_service_factories();
  factories.crew = crew_manager_factory(links);

  std::shared_ptr<AppState> state;
  std::unique_ptr<DesktopShell> shell;
  ShellHooks hooks;
  hooks.setup = [&](const Shell& ports) -> std::optional<std::string> {
    SetupResult result = setup_state(ports, factories);
    if (!result.state) return result.error;
    state = result.state;
    return std::nullopt;
  };
  hooks.invoke = [&](Call call) { return invoke_handler(state, std::move(call)); };
  hooks.started = [&] {
    serve(static_cast<WebKitWebView*>(shell->native_web_view()), *inbox, out);
    shell->request_exit(0);
  };
  shell = std::make_unique<DesktopShell>(std::move(options), std::move(hooks));
  const int code = shell->run(args);
  shell.reset();
  state.reset();
  ::close(out);
  return code;
}
