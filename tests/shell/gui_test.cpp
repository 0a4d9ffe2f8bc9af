// The desktop shell under a virtual display and a session bus (see
// scripts/test-env/with-display.sh): each case starts the shell in this
// process with the real app core and a small test page, and drives it from
// the main loop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app_state.h"
#include "base/json_strict.h"
#include "child_ended.h"
#include "commands.h"
#include "desktop/desktop_portal.h"
#include "desktop/sni_watcher.h"
#include "file_text.h"
#include "flight/active_flight.h"
#include "page_script.h"
#include "program_run.h"
#include "setup.h"
#include "shell/desktop_shell.h"
#include "shell/web_sandbox.h"
#include "store/store.h"
#include "temp_dir.h"

namespace tarnel {
std::span<const EmbeddedAsset> test_page_assets();
}

using namespace tarnel;
namespace fs = std::filesystem;

namespace {

using tarnel::test::run_js;
using tarnel::test::spawn;
using tarnel::test::Spawned;
using tarnel::test::spin_until;

constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/ver_odezeruzirarod_udiva/Menu";
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/ver_odezeruzirarod_udiva";

json::Value js_json(WebKitWebView* view, const std::string& body) {
  std::string text = run_js(view, body);
  ParsedJson parsed = parse_json_strict(text);
  EXPECT_TRUE(parsed.value) << text;
  return parsed.value ? *parsed.value : json::Value();
}

// Calls a command from the page; answers {ok, value} or {ok:false, message}.
json::Value page_invoke(WebKitWebView* view, const std::string& name,
                        const std::string& args = "{}") {
  return js_json(view, "try { return {ok: true, value: await tarnel.invoke(" +
                           json::Value(name).dump() + ", " + args +
                           ")}; } catch (e) { return {ok: false, message: e.message}; }");
}

std::string app_data_dir() {
  return std::string(g_get_user_data_dir()) + "/ver.odezeruzirarod.udiva";
}

// Stores an active flight where start-up reads it back.
void seed_active_flight() {
  fs::create_directories(app_data_dir());
  ActiveFlight f;
  f.ctx.pirep_id = "P-1";
  f.ctx.callsign = "ABC123";
  f.ctx.flight_number = "TN1";
  f.ctx.dep_icao = "EDDF";
  f.ctx.arr_icao = "LOWW";
  f.ctx.aircraft = AircraftRef{1, "D-AIAB", "A320", "A320", std::nullopt, std::nullopt};
  f.ctx.sim_aircraft = "A320";
  f.tracker = make_tracker("EDDF", "LOWW", std::nullopt, std::nullopt);
  f.tracker.phase = Phase::Cruise;
  SimState last;
  last.press_alt_ft = 35049;
  f.last_sample = last;
  auto store = Store::open(app_data_dir() + "/acars.db");
  ASSERT_TRUE(store.ok());
  save_active_flight(**store, f);
}

// The active flight the store holds, as the next start reads it.
std::optional<std::string> stored_callsign() {
  auto store = Store::open(app_data_dir() + "/acars.db");
  if (!store.ok()) return std::nullopt;
  auto flight = load_active_flight(**store);
  if (!flight) return std::nullopt;
  return flight->ctx.callsign;
}

// How well a glyph reads on a panel of one colour: its pixels (alpha at
// least one half) laid over the panel, and the WCAG contrast ratio of the
// median one against the panel. A glyph drawn in the panel's own colour
// scores 1; black on white 21.
struct GlyphContrast {
  double coverage = 0;  // share of the picture the glyph covers
  double median_ratio = 1;
};

double relative_luminance(double r, double g, double b) {
  auto lin = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

GlyphContrast glyph_contrast(GdkPixbuf* icon, double panel) {
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  const int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  const guchar* pixels = gdk_pixbuf_get_pixels(icon);
  const double panel_l = relative_luminance(panel, panel, panel);
  std::vector<double> ratios;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      const double a = p[3] / 255.0;
      if (a < 0.5) continue;
      auto over = [&](guchar c) { return c / 255.0 * a + panel * (1 - a); };
      const double l = relative_luminance(over(p[0]), over(p[1]), over(p[2]));
      ratios.push_back((std::max(l, panel_l) + 0.05) / (std::min(l, panel_l) + 0.05));
    }
  }
  GlyphContrast result;
  result.coverage = static_cast<double>(ratios.size()) / (w * h);
  if (ratios.empty()) return result;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  result.median_ratio = ratios[ratios.size() / 2];
  return result;
}

// The glyph reads on a black and on a white panel alike.
void expect_reads_on_black_and_white(GdkPixbuf* icon, const std::string& what,
                                     double min_ratio = 3.0) {
  ASSERT_TRUE(icon) << what;
  for (double panel : {0.0, 1.0}) {
    GlyphContrast c = glyph_contrast(icon, panel);
    EXPECT_GT(c.coverage, 0.05) << what << " on panel " << panel;
    EXPECT_GE(c.median_ratio, min_ratio) << what << " on panel " << panel;
  }
}

// One dbusmenu entry as GetLayout lists it.
struct MenuEntry {
  int id;
  std::string type, label;
  bool enabled = true;
};

// The shell in this process with the real app core and the test page.
class ShellRun {
 public:
  explicit ShellRun(std::vector<std::string> args = {}, bool program_page = false)
      : program_page_(program_page) {
    args_.push_back("tarnel-didad");
    for (auto& a : args) args_.push_back(a);
  }

  // Starts the program, runs `body` once start-up has finished, then ends it
  // with status 77 unless the program ended itself. Answers the exit status.
  int run(const std::function<void(ShellRun&)>& body) {
    ShellOptions options;
    if (!program_page_) options.assets = make_asset_lookup(test_page_assets());
    options.web_sandbox = sandbox_tools;
    ShellHooks hooks;
    hooks.setup = [this](const Shell& ports) -> std::optional<std::string> {
      hidden_at_setup = !gtk_widget_get_visible(window());
      SetupResult result = setup_state(ports);
      if (!result.state) return result.error;
      state = result.state;
      return std::nullopt;
    };
    hooks.invoke = [this](Call call) {
      if (!first_command) first_command = std::chrono::steady_clock::now();
      invoked.push_back(call.name);
      if (call.name == throw_on) throw std::runtime_error("the handler broke");
      return invoke_handler(state, std::move(call));
    };
    hooks.started = [this, &body] {
      body(*this);
      shell->request_exit(77);
    };
    shell = std::make_unique<DesktopShell>(std::move(options), std::move(hooks));
    int code = shell->run(args_);
    shell.reset();
    state.reset();
    return code;
  }

  // Waits until the shell knows whether a tray host shows the status item
  // and it is `shown`.
  bool wait_for_host(bool shown) {
    auto seen = std::make_shared<std::optional<bool>>();
    shell->ports().tray->watch_host([seen](bool now) { *seen = now; });
    return spin_until([&] { return *seen == shown; });
  }

  GtkWidget* window() { return static_cast<GtkWidget*>(shell->native_window()); }
  WebKitWebView* view() { return static_cast<WebKitWebView*>(shell->native_web_view()); }
  bool visible() { return gtk_widget_get_visible(window()); }

  // Waits until the test page has loaded and its bootstrap call answered.
  void wait_for_page() {
    ASSERT_TRUE(spin_until([&] {
      return run_js(view(),
                    "return window.__boot !== undefined || "
                    "window.__bootError !== undefined;") == "true";
    }));
  }

  json::Value seen_events() { return js_json(view(), "return window.__seen;"); }

  // A D-Bus call to this process's own objects, answered through the bus.
  GVariant* bus_call(const char* path, const char* interface, const char* method, GVariant* args) {
    GDBusConnection* bus = g_application_get_dbus_connection(g_application_get_default());
    struct State {
      bool done = false;
      GVariant* reply = nullptr;
    } st;
    g_dbus_connection_call(
        bus, g_dbus_connection_get_unique_name(bus), path, interface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* s = static_cast<State*>(data);
          s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          s->done = true;
        },
        &st);
    EXPECT_TRUE(spin_until([&] { return st.done; }));
    return st.reply;
  }

  std::vector<MenuEntry> tray_menu() {
    std::vector<MenuEntry> entries;
    GVariant* reply = bus_call(kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return entries;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry{};
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}av)", &entry.id, &props, nullptr);
      const char* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
      if (g_variant_lookup(props, "type", "&s", &text)) entry.type = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
      entries.push_back(entry);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
  }

  void click_tray(const std::string& label) {
    for (const auto& entry : tray_menu()) {
      if (entry.label != label) continue;
      GVariant* reply =
          bus_call(kMenuPath, "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
      if (reply) g_variant_unref(reply);
      return;
    }
    ADD_FAILURE() << "no tray entry " << label;
  }

  std::unique_ptr<DesktopShell> shell;
  std::shared_ptr<AppState> state;
  std::vector<std::string> invoked;
  std::optional<std::chrono::steady_clock::time_point> first_command;
  bool hidden_at_setup = false;
  std::string throw_on;  // the handler of this command throws
  WebSandboxTools sandbox_tools;

 private:
  bool program_page_;
  std::vector<std::string> args_;
};

// A second page origin, served by the test, that a navigation could reach
// if the shell let it.
void register_other_origin(WebKitWebView* view) {
  webkit_web_context_register_uri_scheme(
      webkit_web_view_get_context(view), "tarnel-other",
      [](WebKitURISchemeRequest* request, gpointer) {
        static const char kPage[] = "<p>elsewhere</p>";
        GInputStream* in = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
        webkit_uri_scheme_request_finish(request, in, sizeof kPage - 1, "text/html");
        g_object_unref(in);
      },
      nullptr, nullptr);
}

bool has_event(const json::Value& seen, const std::string& name) {
  for (const auto& e : seen)
    if (e["name"] == name) return true;
  return false;
}

}  // namespace

TEST(Window, IsCreatedHiddenThenShownAtItsConfiguredSize) {
  ShellRun app;
  int code = app.run([](ShellRun& a) {
    EXPECT_TRUE(a.hidden_at_setup);
    // Files dropped on the window do not reach the page.
    EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(a.view())), nullptr);
    ASSERT_TRUE(spin_until([&] { return a.visible() && gtk_widget_get_mapped(a.window()); }));
    GtkWindow* win = GTK_WINDOW(a.window());
    EXPECT_STREQ(gtk_window_get_title(win), "Tarnel DIDAD");
    int w = 0, h = 0;
    ASSERT_TRUE(spin_until([&] {
      gtk_window_get_size(win, &w, &h);
      return w == 1100 && h == 720;
    })) << w
        << "x" << h;
    // Centred on the 1280 x 1024 screen.
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    EXPECT_NEAR(x, (1280 - 1100) / 2, 40);
    EXPECT_NEAR(y, (1024 - 720) / 2, 40);
    // It cannot be made smaller than 900 x 600.
    gtk_window_resize(win, 500, 300);
    spin_until(
        [&] {
          gtk_window_get_size(win, &w, &h);
          return w != 1100;
        },
        3000);
    gtk_window_get_size(win, &w, &h);
    EXPECT_GE(w, 900);
    EXPECT_GE(h, 600);
  });
  EXPECT_EQ(code, 77);
}

TEST(Window, PaintsOnTheCpuAndItsCanvasStillDraws) {
  // The page is painted without GPU compositing and kept by the document cache
  // model; a 2D canvas (the live map's) still draws and reads back.
  ShellRun app;
  app.run([](ShellRun& a) {
    WebKitSettings* settings = webkit_web_view_get_settings(a.view());
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EXPECT_EQ(webkit_web_context_get_cache_model(webkit_web_view_get_context(a.view())),
              WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    a.wait_for_page();
    const json::Value pixel = js_json(a.view(), R"(
      const canvas = document.createElement('canvas');
      canvas.width = 8;
      canvas.height = 8;
      document.body.appendChild(canvas);
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = 'rgb(200, 23, 111)';
      ctx.beginPath();
      ctx.moveTo(0, 0);
      ctx.lineTo(8, 0);
      ctx.lineTo(0, 8);
      ctx.closePath();
      ctx.fill('evenodd');
      return [...ctx.getImageData(1, 1, 1, 1).data, ...ctx.getImageData(7, 7, 1, 1).data];
    )");
    EXPECT_EQ(pixel.dump(), "[200,23,111,255,0,0,0,0]");
  });
}

// The window shows, without the sandbox, and its page loads and answers.
void expect_the_page_runs_without_its_sandbox(ShellRun& a) {
  EXPECT_FALSE(webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(a.view())));
  ASSERT_TRUE(spin_until([&] { return a.visible(); }));
  a.wait_for_page();
  EXPECT_EQ(page_invoke(a.view(), "get_sim")["ok"], true);
}

TEST(Window, ThePageProcessRunsSandboxedWhereTheSystemCanRunTheSandbox) {
  const WebSandboxCheck here = check_web_sandbox();
  if (!here.usable) GTEST_SKIP() << "the sandbox cannot run here: " << here.reason;
  ShellRun app;
  app.run([&](ShellRun& a) {
    EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(a.view())));
    // The page loads and its bridge answers from inside the sandbox.
    a.wait_for_page();
    EXPECT_EQ(page_invoke(a.view(), "get_sim")["ok"], true);
  });
}

// Moves this test's own X server's socket file aside for as long as it lives, leaving the
// server reachable only through its abstract socket (scripts/test-env/with-display.sh starts
// a server for each test).
class HiddenDisplaySocket {
 public:
  HiddenDisplaySocket() {
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':') return;
    const std::string number(display + 1);
    path_ = "/tmp/.X11-unix/X" + number.substr(0, number.find('.'));
    aside_ = path_.string() + ".aside";
    hidden_ = ::rename(path_.c_str(), aside_.c_str()) == 0;
  }
  ~HiddenDisplaySocket() {
    if (hidden_) ::rename(aside_.c_str(), path_.c_str());
  }
  HiddenDisplaySocket(const HiddenDisplaySocket&) = delete;
  HiddenDisplaySocket& operator=(const HiddenDisplaySocket&) = delete;
  bool hidden() const { return hidden_; }

 private:
  std::filesystem::path path_, aside_;
  bool hidden_ = false;
};

TEST(Window, StartsWithoutTheSandboxWhereItsPageCannotReachTheDisplay) {
  const WebSandboxCheck here = check_web_sandbox();
  if (!here.usable) GTEST_SKIP() << "the sandbox cannot run here: " << here.reason;
  // As an X server that lost the race for its socket folder on a fresh machine: the program
  // reaches it, a sandboxed page process could not, and WebKit would end the program.
  HiddenDisplaySocket socket;
  ASSERT_TRUE(socket.hidden()) << "no socket file for DISPLAY " << std::getenv("DISPLAY");
  ShellRun app;
  int code = app.run(expect_the_page_runs_without_its_sandbox);
  EXPECT_EQ(code, 77);
}

TEST(Window, StartsWithoutTheSandboxWhenItsTrialHangs) {
  // A bubblewrap that never ends: the window does not wait past the trial's deadline, and
  // the trial does not outlive the program.
  test::TempDir dir;
  const std::filesystem::path hangs = dir.path() / "bwrap-hangs";
  std::ofstream(hangs) << "#!/bin/sh\necho $$ > \"$0.pid.new\"\nmv \"$0.pid.new\" \"$0.pid\"\n"
                          "exec sleep 600\n";
  ::chmod(hangs.c_str(), 0755);
  ShellRun app;
  app.sandbox_tools.bubblewrap = hangs;
  app.sandbox_tools.trial_deadline = std::chrono::milliseconds(0);
  int code = app.run(expect_the_page_runs_without_its_sandbox);
  EXPECT_EQ(code, 77);
  const std::filesystem::path pid_file = hangs.string() + ".pid";
  if (std::filesystem::exists(pid_file)) {
    const pid_t pid = static_cast<pid_t>(std::stol(test::read_file_text(pid_file)));
    EXPECT_TRUE(test::child_ended(pid, std::chrono::seconds(10))) << "the trial still runs";
  }
}

TEST(Window, StartsWithoutTheSandboxWhereTheSystemCannotRunIt) {
  // bubblewrap is installed but cannot make its namespaces, as in some containers.
  ShellRun app;
  app.sandbox_tools.bubblewrap = "/bin/false";
  int code = app.run(expect_the_page_runs_without_its_sandbox);
  EXPECT_EQ(code, 77);
}

TEST(Window, StartedMinimizedStaysHiddenWithItsStatusItem) {
  standin::SniWatcher watcher;
  ShellRun app({"--minimized"});
  int code = app.run([&](ShellRun& a) {
    a.wait_for_page();
    ASSERT_TRUE(a.wait_for_host(true));
    EXPECT_FALSE(a.visible());
    EXPECT_FALSE(gtk_widget_get_mapped(a.window()));
    // The item registered with the desktop's watcher.
    EXPECT_TRUE(spin_until([&] { return !watcher.items().empty(); }));
    // The status item is on the bus even with no tray host.
    auto menu = a.tray_menu();
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].label, "Open Tarnel DIDAD");
    EXPECT_TRUE(menu[0].enabled);
    EXPECT_EQ(menu[1].label, "No active flight");
    EXPECT_FALSE(menu[1].enabled);
    EXPECT_EQ(menu[2].type, "separator");
    EXPECT_EQ(menu[3].label, "Quit");
    GVariant* title = a.bus_call(kItemPath, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
    ASSERT_TRUE(title);
    GVariant* inner = nullptr;
    g_variant_get(title, "(v)", &inner);
    EXPECT_STREQ(g_variant_get_string(inner, nullptr), "Tarnel DIDAD \u00b7 No active flight");
    g_variant_unref(inner);
    g_variant_unref(title);
    // "Open Tarnel DIDAD" brings the window up.
    a.click_tray("Open Tarnel DIDAD");
    EXPECT_TRUE(spin_until([&] { return a.visible(); }));
  });
  EXPECT_EQ(code, 77);
}

TEST(Window, WithATrayHostCloseHidesUntilTheHostGoes) {
  standin::SniWatcher watcher;
  ShellRun app;
  int code = app.run([&](ShellRun& a) {
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(a.window()); }));
    ASSERT_TRUE(a.wait_for_host(true));
    gtk_window_close(GTK_WINDOW(a.window()));
    ASSERT_TRUE(spin_until([&] { return !a.visible(); }));
    EXPECT_TRUE(a.shell->ports().app->main_window_exists());
    EXPECT_FALSE(a.shell->request_exit(std::nullopt));
    EXPECT_EQ(a.shell->requested_exit_code(), std::nullopt);
    // Still running: the page answers.
    a.wait_for_page();
    EXPECT_EQ(page_invoke(a.view(), "bootstrap")["ok"], true);
    // The host goes while the program runs: from now on closing quits.
    a.click_tray("Open Tarnel DIDAD");
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(a.window()); }));
    watcher.set_host(false);
    ASSERT_TRUE(a.wait_for_host(false));
    gtk_window_close(GTK_WINDOW(a.window()));
    EXPECT_TRUE(spin_until([&] { return a.shell->requested_exit_code() == 0; }));
  });
  EXPECT_EQ(code, 0);
}

TEST(Window, WithoutATrayHostCloseQuits) {
  // No watcher on the bus at all, as on a stock GNOME desktop.
  ShellRun app;
  int code = app.run([](ShellRun& a) {
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(a.window()); }));
    ASSERT_TRUE(a.wait_for_host(false));
    gtk_window_close(GTK_WINDOW(a.window()));
    EXPECT_TRUE(spin_until([&] { return a.shell->requested_exit_code() == 0; }));
  });
  EXPECT_EQ(code, 0);
}

TEST(Window, WithoutATrayHostCloseDuringAFlightAsksThenQuits) {
  seed_active_flight();
  ShellRun app;
  int code = app.run([](ShellRun& a) {
    a.wait_for_page();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(a.window()); }));
    ASSERT_TRUE(a.wait_for_host(false));
    gtk_window_close(GTK_WINDOW(a.window()));
    // The quit question, in the window that stays.
    EXPECT_TRUE(spin_until([&] { return has_event(a.seen_events(), "confirm-quit"); }));
    EXPECT_TRUE(a.visible());
    EXPECT_EQ(a.shell->requested_exit_code(), std::nullopt);
    // "Quit" in the question.
    EXPECT_EQ(page_invoke(a.view(), "quit_app")["ok"], true);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(stored_callsign(), "ABC123");
}

TEST(Window, StartedMinimizedWithoutATrayHostIsShown) {
  // A watcher runs, but no host shows its items.
  standin::SniWatcher watcher(false);
  ShellRun app({"--minimized"});
  int code = app.run([](ShellRun& a) {
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(a.window()); }));
    EXPECT_TRUE(a.wait_for_host(false));
  });
  EXPECT_EQ(code, 77);
}

TEST(Window, CtrlQEndsAtOnceDuringAFlightAndTheFlightStays) {
  seed_active_flight();
  standin::SniWatcher watcher;
  ShellRun app;
  int code = app.run([](ShellRun& a) {
    a.wait_for_page();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(a.window()); }));
    // A real key press in the window, with the page holding the focus.
    gtk_widget_grab_focus(GTK_WIDGET(a.view()));
    Spawned pressed = spawn({"xdotool", "search", "--onlyvisible", "--name", "Tarnel DIDAD",
                             "windowfocus", "--sync", "key", "ctrl+q"});
    ASSERT_EQ(pressed.status, 0);
    EXPECT_TRUE(spin_until([&] { return a.shell->requested_exit_code() == 0; }));
    // Nobody was asked.
    EXPECT_FALSE(has_event(a.seen_events(), "confirm-quit"));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(stored_callsign(), "ABC123");
}

TEST(Appearance, FollowsTheDesktopPortalsColorScheme) {
  // GNOME's dark style switch: the portal says 1 (prefer dark), and the
  // GTK 3 theme stays as it was.
  standin::DesktopPortal portal(1);
  ShellRun app;
  app.run([&](ShellRun& a) {
    a.wait_for_page();
    auto dark = [&] {
      return run_js(a.view(), "return matchMedia('(prefers-color-scheme: dark)').matches;");
    };
    EXPECT_TRUE(spin_until([&] { return dark() == "true"; })) << dark();
    // Another namespace's change means nothing here.
    portal.change_other_setting();
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(dark(), "true");
    // Switched to light while the program runs.
    portal.set_color_scheme(2);
    EXPECT_TRUE(spin_until([&] { return dark() == "false"; }));
    portal.set_color_scheme(1);
    EXPECT_TRUE(spin_until([&] { return dark() == "true"; }));
    // No preference: GTK's own setting again (light here).
    portal.set_color_scheme(0);
    EXPECT_TRUE(spin_until([&] { return dark() == "false"; }));
  });
}

TEST(Window, ScreenshotIsKept) {
  // The program's own page, as a pilot sees it: its text is in the document,
  // and the window's part of the screen is painted (not one flat colour). The
  // picture stays in the artifacts folder.
  ShellRun app({}, true);
  app.run([](ShellRun& a) {
    ASSERT_TRUE(spin_until([&] {
      return gtk_widget_get_mapped(a.window()) && a.first_command &&
             run_js(a.view(), "return document.readyState;") == "\"complete\"";
    }));
    // Let the page answer its first command and paint before the picture.
    spin_until([&] { return a.invoked.size() > 1; }, 1000);
    run_js(a.view(),
           "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
    const json::Value text = js_json(a.view(), "return document.body.innerText.trim();");
    ASSERT_TRUE(text.is_string());
    EXPECT_FALSE(text.get<std::string>().empty());

    fs::create_directories(TARNEL_ARTIFACT_DIR);
    const std::string file = std::string(TARNEL_ARTIFACT_DIR) + "/shell-window.png";
    Spawned shot = spawn({"import", "-window", "root", file});
    ASSERT_EQ(shot.status, 0);
    GError* error = nullptr;
    GdkPixbuf* screen = gdk_pixbuf_new_from_file(file.c_str(), &error);
    const std::string why = error ? error->message : "";
    g_clear_error(&error);
    ASSERT_TRUE(screen) << why;
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(a.window()), &x, &y);
    const int right =
        std::min(x + gtk_widget_get_allocated_width(a.window()), gdk_pixbuf_get_width(screen));
    const int bottom =
        std::min(y + gtk_widget_get_allocated_height(a.window()), gdk_pixbuf_get_height(screen));
    x = std::max(x, 0);
    y = std::max(y, 0);
    ASSERT_LT(x, right);
    ASSERT_LT(y, bottom);
    const guchar* pixels = gdk_pixbuf_get_pixels(screen);
    const int stride = gdk_pixbuf_get_rowstride(screen);
    const int channels = gdk_pixbuf_get_n_channels(screen);
    auto rgb = [&](int px, int py) {
      const guchar* p = pixels + py * stride + px * channels;
      return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    const int background = rgb(x, y);
    long other = 0;
    for (int py = y; py < bottom; ++py)
      for (int px = x; px < right; ++px) other += rgb(px, py) != background;
    g_object_unref(screen);
    EXPECT_GT(other, 100) << "the window shows one flat colour";
  });
}

TEST(Bridge, PageCommandReachesTheBackEndAndItsAnswerReturns) {
  ShellRun app;
  app.run([](ShellRun& a) {
    a.wait_for_page();
    EXPECT_EQ(js_json(a.view(), "return window.__boot.version;"), "0.3.13");
    json::Value answer = page_invoke(a.view(), "bootstrap");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["value"]["signedIn"], false);
    // A failed command rejects with its sentence, unchanged.
    json::Value refused = page_invoke(a.view(), "open_link", R"({url: "ftp://example.com/"})");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["message"], "That link can't be opened.");
    // A missing argument is refused by the command surface before any body runs.
    json::Value missing = page_invoke(a.view(), "open_link");
    EXPECT_EQ(missing["ok"], false);
    EXPECT_TRUE(missing["message"].is_string());
    EXPECT_EQ(a.invoked,
              (std::vector<std::string>{"bootstrap", "bootstrap", "open_link", "open_link"}));
  });
}

TEST(Bridge, CommandOutsideTheTableIsRefusedBeforeTheBackEnd) {
  ShellRun app;
  app.run([](ShellRun& a) {
    a.wait_for_page();
    for (const char* name : {"plugin:event|emit", "plugin:window|close", "get_everything"}) {
      json::Value refused = page_invoke(a.view(), name);
      EXPECT_EQ(refused["ok"], false);
      EXPECT_EQ(refused["message"], "Command " + json::Value(name).dump() + " is not allowed.");
    }
    json::Value not_object = js_json(
        a.view(),
        "try { await window.webkit.messageHandlers.tarnel.postMessage('bootstrap'); return 'ok'; }"
        " catch (e) { return e.message; }");
    EXPECT_EQ(not_object, "A command message must be an object with a command name.");
    EXPECT_EQ(a.invoked, std::vector<std::string>{"bootstrap"});
  });
}

TEST(Bridge, CallFromAnotherOriginIsRefused) {
  ShellRun app;
  app.run([](ShellRun& a) {
    a.wait_for_page();
    // Let a page of another origin into the view by switching the
    // navigation lock off, to check the bridge's own origin check.
    guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    while (gulong handler = g_signal_handler_find(
               a.view(),
               static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), signal,
               0, nullptr, nullptr, nullptr))
      g_signal_handler_block(a.view(), handler);
    register_other_origin(a.view());
    webkit_web_view_load_uri(a.view(), "tarnel-other://other/");
    ASSERT_TRUE(spin_until([&] {
      const char* uri = webkit_web_view_get_uri(a.view());
      return uri && std::string(uri) == "tarnel-other://other/" &&
             !webkit_web_view_is_loading(a.view());
    })) << webkit_web_view_get_uri(a.view())
        << " loading " << webkit_web_view_is_loading(a.view());
    json::Value refused =
        js_json(a.view(),
                "try { await window.webkit.messageHandlers.tarnel.postMessage({cmd: 'quit_app'});"
                " return 'answered'; } catch (e) { return e.message; }");
    EXPECT_EQ(refused, "Commands are only accepted from the app's own page.");
    EXPECT_EQ(a.invoked, std::vector<std::string>{"bootstrap"});
  });
}

TEST(Bridge, NavigationElsewhereAndNewWindowsAreRefused) {
  ShellRun app;
  app.run([](ShellRun& a) {
    a.wait_for_page();
    EXPECT_EQ(js_json(a.view(), "return window.open('tarnel-other://other/') === null;"), true);
    EXPECT_EQ(js_json(a.view(), "return window.open('tarnel-app://app/index.html') === null;"),
              true);
    register_other_origin(a.view());
    run_js(a.view(), "location.href = 'tarnel-other://other/'; return 1;");
    run_js(a.view(),
           "const f = document.createElement('iframe'); f.src = 'data:text/html,x';"
           " document.body.appendChild(f); return 1;");
    // Give a refused navigation every chance to show up, then check the page.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(js_json(a.view(), "return location.href;"), "tarnel-app://app/index.html");
    EXPECT_STREQ(webkit_web_view_get_uri(a.view()), "tarnel-app://app/index.html");
    EXPECT_EQ(page_invoke(a.view(), "bootstrap")["ok"], true);
  });
}

TEST(Bridge, EventsReachThePageWithTheirPayloadIntact) {
  ShellRun app;
  app.run([](ShellRun& a) {
    a.wait_for_page();
    json::Value payload = json::Value::object();
    payload["signedIn"] = false;
    payload["error"] = "</script><script>alert(1)</script> \"quoted\" \\ \u2028 \u00e9";
    a.state->events->emit("auth-changed", payload);
    a.state->events->emit("confirm-quit", std::nullopt);
    // The events of this test, without those the start-up emitted on its own.
    auto these = [&] {
      json::Value found = json::Value::array();
      for (const auto& e : a.seen_events()) {
        if (e["name"] == "auth-changed" || e["name"] == "confirm-quit") found.push_back(e);
      }
      return found;
    };
    ASSERT_TRUE(spin_until([&] { return these().size() >= 2; }));
    json::Value seen = these();
    EXPECT_EQ(seen[0]["name"], "auth-changed");
    EXPECT_EQ(parse_json_strict(seen[0]["payload"].get<std::string>()).value, payload);
    EXPECT_EQ(seen[1]["name"], "confirm-quit");
    EXPECT_EQ(seen[1]["payload"], "null");
    // No script from the payload ran.
    EXPECT_EQ(js_json(a.view(), "return document.querySelectorAll('script').length;"), 2);
  });
}

TEST(Bridge, ThrowingHandlerAnswersThePageWithItsErrorAndTheProgramRunsOn) {
  ShellRun app;
  int code = app.run([](ShellRun& a) {
    a.wait_for_page();
    a.throw_on = "bootstrap";
    json::Value failed = page_invoke(a.view(), "bootstrap");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["message"], "The command \"bootstrap\" failed: the handler broke");
    // The next call is answered as usual.
    a.throw_on.clear();
    EXPECT_EQ(page_invoke(a.view(), "bootstrap")["ok"], true);
  });
  EXPECT_EQ(code, 77);
}

TEST(Bridge, EventsBeforeThePageHasLoadedArriveInOrderOnceItIsReady) {
  ShellRun app;
  app.run([](ShellRun& a) {
    ASSERT_TRUE(webkit_web_view_is_loading(a.view()));
    for (int i = 0; i < 5; ++i) {
      json::Value payload = json::Value::object();
      payload["n"] = i;
      a.state->events->emit("early-" + std::to_string(i % 2), payload);
    }
    a.wait_for_page();
    auto early = [&] {
      std::vector<json::Value> found;
      for (const auto& e : a.seen_events()) {
        if (e["name"].get<std::string>().rfind("early-", 0) == 0) found.push_back(e);
      }
      return found;
    };
    ASSERT_TRUE(spin_until([&] { return early().size() >= 5; }));
    auto found = early();
    ASSERT_EQ(found.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(found[i]["name"], "early-" + std::to_string(i % 2));
      EXPECT_EQ(parse_json_strict(found[i]["payload"].get<std::string>()).value->at("n"), i);
    }
    // Once loaded, an event goes straight through.
    a.state->events->emit("late", std::nullopt);
    EXPECT_TRUE(spin_until([&] { return has_event(a.seen_events(), "late"); }));
  });
}

TEST(Bridge, PolicyBlocksOtherOriginsAndAllowsDataImages) {
  ShellRun app;
  app.run([](ShellRun& a) {
    a.wait_for_page();
    const std::string probe = R"(
      const load = (src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('blocked');
        img.src = src;
      });
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const remote = await load('https://example.invalid/x.png');
      const data = await load('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=');
      let fetched = 'refused';
      try { await fetch('http://127.0.0.1:8086/'); fetched = 'sent'; } catch (e) {}
      const inline = document.createElement('script');
      inline.textContent = 'window.__inline = true;';
      document.head.appendChild(inline);
      await new Promise((r) => setTimeout(r, 0));
      return {remote, data, fetched, inline: window.__inline === true, violations};
    )";
    json::Value result = js_json(a.view(), probe);
    EXPECT_EQ(result["remote"], "blocked");
    EXPECT_EQ(result["data"], "loaded");
    EXPECT_EQ(result["fetched"], "refused");
    EXPECT_EQ(result["inline"], false);
    EXPECT_GE(result["violations"].size(), 2u) << result.dump();
  });
}

TEST(Instance, SecondLaunchBringsTheWindowForward) {
  standin::SniWatcher watcher;
  ShellRun app({"--minimized"});
  app.run([](ShellRun& a) {
    a.wait_for_page();
    EXPECT_FALSE(a.visible());
    // The second launch, even with --minimized, hands over and ends with 0.
    EXPECT_EQ(spawn({TARNEL_PROGRAM, "--minimized"}).status, 0);
    EXPECT_TRUE(spin_until([&] { return a.visible(); }));
  });
}

TEST(Instance, DeepLinkFromASecondLaunchReachesTheRunningInstance) {
  standin::SniWatcher watcher;
  ShellRun app({"--minimized"});
  app.run([](ShellRun& a) {
    a.wait_for_page();
    ASSERT_TRUE(a.wait_for_host(true));
    EXPECT_FALSE(a.visible());
    // Not a sign-in callback: the sign-in ignores it, and the launch still
    // brings the window forward.
    EXPECT_EQ(spawn({TARNEL_PROGRAM, "tarnel-acars://open/flight"}).status, 0);
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(a.window()); }));
    EXPECT_FALSE(has_event(a.seen_events(), "auth-changed"));
    gtk_widget_hide(a.window());
    // A sign-in callback reaches the sign-in, which brings the window forward
    // and reports its outcome to the page.
    EXPECT_EQ(spawn({TARNEL_PROGRAM, "tarnel-acars://auth/callback?code=1&state=2"}).status, 0);
    EXPECT_TRUE(spin_until([&] { return a.visible(); }));
    EXPECT_TRUE(spin_until([&] { return has_event(a.seen_events(), "auth-changed"); }));
  });
}

TEST(Tray, MenuIsReachableOverDBusAndQuitEndsWithZero) {
  standin::SniWatcher watcher;
  ShellRun app({"--minimized"});
  int code = app.run([](ShellRun& a) {
    a.wait_for_page();
    a.click_tray("No active flight");  // an information line: nothing happens
    a.click_tray("Quit");
    // The loop ends once this callback returns; the 77 of the harness comes too late.
  });
  EXPECT_EQ(code, 0);
}

TEST(Tray, QuitDuringAFlightShowsTheWindowAndAsksThePage) {
  seed_active_flight();
  standin::SniWatcher watcher;
  ShellRun app({"--minimized"});
  int code = app.run([](ShellRun& a) {
    a.wait_for_page();
    ASSERT_TRUE(a.wait_for_host(true));
    ASSERT_TRUE(spin_until([&] {
      auto menu = a.tray_menu();
      return menu.size() == 4 && menu[1].label == "ABC123 \u00b7 Cruise FL350";
    }));
    EXPECT_FALSE(a.visible());
    a.click_tray("Quit");
    EXPECT_TRUE(spin_until([&] { return a.visible(); }));
    EXPECT_TRUE(spin_until([&] { return has_event(a.seen_events(), "confirm-quit"); }));
    // Quit again while the question is open: still asking, still running.
    a.click_tray("Quit");
    EXPECT_TRUE(spin_until([&] {
      int n = 0;
      for (const auto& e : a.seen_events()) n += e["name"] == "confirm-quit";
      return n == 2;
    }));
    // The pilot confirms in the page: quit_app ends with 0.
    EXPECT_EQ(page_invoke(a.view(), "quit_app")["ok"], true);
  });
  EXPECT_EQ(code, 0);
}

TEST(Tray, IconReadsOnLightAndDarkPanels) {
  standin::SniWatcher watcher;
  ShellRun app({"--minimized"});
  app.run([](ShellRun& a) {
    a.wait_for_page();
    // Where the item tells hosts to look.
    auto property = [&](const char* name) {
      std::string text;
      GVariant* reply = a.bus_call(kItemPath, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
      if (!reply) return text;
      GVariant* inner = nullptr;
      g_variant_get(reply, "(v)", &inner);
      text = g_variant_get_string(inner, nullptr);
      g_variant_unref(inner);
      g_variant_unref(reply);
      return text;
    };
    const std::string name = property("IconName");
    const std::string dir = property("IconThemePath");
    EXPECT_EQ(name, "tarnel-didad-status-symbolic");
    const std::string svg = dir + "/" + name + ".svg";
    ASSERT_TRUE(fs::exists(svg)) << svg;

    // Drawn as it is, by a host that does not recolour it.
    GdkPixbuf* plain = gdk_pixbuf_new_from_file_at_size(svg.c_str(), 64, 64, nullptr);
    expect_reads_on_black_and_white(plain, "the symbolic icon as drawn");
    if (plain) g_object_unref(plain);

    // Recoloured, as GTK and GNOME Shell draw a symbolic icon in the panel's text colour.
    GtkIconTheme* theme = gtk_icon_theme_new();
    const gchar* path[] = {dir.c_str()};
    gtk_icon_theme_set_search_path(theme, path, 1);
    for (double panel : {0.0, 1.0}) {
      GtkIconInfo* info =
          gtk_icon_theme_lookup_icon(theme, name.c_str(), 64, GTK_ICON_LOOKUP_FORCE_SIZE);
      ASSERT_TRUE(info);
      GdkRGBA text{1 - panel, 1 - panel, 1 - panel, 1};
      GdkPixbuf* drawn =
          gtk_icon_info_load_symbolic(info, &text, nullptr, nullptr, nullptr, nullptr, nullptr);
      ASSERT_TRUE(drawn);
      GlyphContrast c = glyph_contrast(drawn, panel);
      EXPECT_GT(c.coverage, 0.05) << panel;
      EXPECT_GE(c.median_ratio, 15.0) << panel;
      g_object_unref(drawn);
      g_object_unref(info);
    }
    g_object_unref(theme);

    // The plain PNG beside it, for hosts that take no SVG, reads on both too.
    GdkPixbuf* png = gdk_pixbuf_new_from_file((dir + "/tarnel-didad-status.png").c_str(), nullptr);
    expect_reads_on_black_and_white(png, "the PNG icon");
    if (png) g_object_unref(png);
  });
}

TEST(Program, StartsMinimizedAndEndsOnTerminate) {
  standin::SniWatcher watcher;
  // The real executable, started as the login item starts it.
  GError* error = nullptr;
  const char* argv[] = {TARNEL_PROGRAM, "--minimized", nullptr};
  GSubprocess* program = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
  ASSERT_TRUE(program) << error->message;
  // Up once its status item is on the bus.
  bool up = spin_until(
      [] {
        gchar* out = nullptr;
        gint status = 0;
        g_spawn_command_line_sync(
            "gdbus introspect --session --dest ver.odezeruzirarod.udiva --object-path "
            "/org/ayatana/NotificationItem/ver_odezeruzirarod_udiva/Menu",
            &out, nullptr, &status, nullptr);
        bool found = out && std::string(out).find("com.canonical.dbusmenu") != std::string::npos;
        g_free(out);
        return found;
      },
      60000);
  EXPECT_TRUE(up);
  gchar* windows = nullptr;
  g_spawn_command_line_sync("xdotool search --onlyvisible --name \"Tarnel DIDAD\"", &windows,
                            nullptr, nullptr, nullptr);
  EXPECT_STREQ(windows, "");
  g_free(windows);
  g_subprocess_send_signal(program, SIGTERM);
  ASSERT_TRUE(g_subprocess_wait(program, nullptr, nullptr));
  EXPECT_TRUE(g_subprocess_get_if_exited(program));
  EXPECT_EQ(g_subprocess_get_exit_status(program), 0);
  g_object_unref(program);
}

TEST(Program, StopsWhenStartUpFails) {
  // A data folder that cannot exist: the local database cannot be opened.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_PIPE);
  g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", "/dev/null/nowhere", TRUE);
  const char* argv[] = {TARNEL_PROGRAM, nullptr};
  GError* error = nullptr;
  GSubprocess* program = g_subprocess_launcher_spawnv(launcher, argv, &error);
  ASSERT_TRUE(program) << error->message;
  char* err = nullptr;
  ASSERT_TRUE(g_subprocess_communicate_utf8(program, nullptr, nullptr, nullptr, &err, nullptr));
  EXPECT_TRUE(g_subprocess_get_if_exited(program));
  EXPECT_EQ(g_subprocess_get_exit_status(program), 1);
  EXPECT_NE(std::string(err ? err : "").find("Failed to setup app: "), std::string::npos) << err;
  g_free(err);
  g_object_unref(program);
  g_object_unref(launcher);
}
