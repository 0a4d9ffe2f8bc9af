/*
 * These helpers run child programs, WebKit calls and the program itself on a single main loop
 * without blocking it. Each asynchronous call gets a pointer to a local struct, its callback fills
 * that struct and sets `done`, and `spin_until` turns the loop until the flag is seen.
 * `run_program` owns the app state and the shell for one run and hands the web view to `body`,
 * which is where the sign-in and picture helpers are meant to be called. Failures are reported
 * through gtest, so a helper can return early while its caller carries on.
 */
#include "program_run.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app_state.h"
#include "base/json.h"
#include "commands.h"
#include "page_script.h"
#include "setup.h"

namespace tarnel::test {

namespace fs = std::filesystem;

Spawned spawn(const std::vector<std::string>& argv, const char* input) {
  std::vector<const char*> args;
  // These pointers borrow from `argv`, which must stay unchanged until the process is started; the
  // closing null ends the list.
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  // Standard input is piped only when there is text to send, because GLib accepts communicate
  // input only for a process created with that pipe. Standard error is not captured, so it never
  // shows up in `out`.
  auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                             (input ? G_SUBPROCESS_FLAGS_STDIN_PIPE : 0));
  GSubprocess* process = g_subprocess_newv(args.data(), flags, &error);
  if (!process) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
    g_error_free(error);
    return {};
  }
  struct State {
    bool done = false;
    std::string out;
  } state;
  g_subprocess_communicate_utf8_async(
      process, input, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        char* out = nullptr;
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &out, nullptr, nullptr);
        // `out` stays null when communicating fails, for example on output that is not UTF-8; the
        // result then keeps its empty string.
        if (out) s->out = out;
        g_free(out);
        s->done = true;
      },
      &state);
  EXPECT_TRUE(spin_until([&] { return state.done; }, 60000)) << argv[0];
  spin_until([&] { return g_subprocess_get_if_exited(process); }, 5000);
  // A child ended by a signal has no exit status and is answered as -1, the same value as one that
  // could not be started.
  Spawned result{g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1,
                 state.out};
  g_object_unref(process);
  return result;
}

bool RecordingBrowser::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(url);
  return true;
}

std::vector<std::string> RecordingBrowser::urls() {
  // Returns a copy made under the lock, so the caller can keep using it while `open_url` adds
  // more.
  std::lock_guard lock(mutex_);
  return urls_;
}

void start_keyring() {
  Spawned started =
      spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, "tarnel-test");
  ASSERT_EQ(started.status, 0) << started.out;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  // The command's exit does not prove that the service has its bus name yet, so the bus is asked
  // until someone owns it. A failed call gives no reply, counts as not owned and is tried again.
  ASSERT_TRUE(spin_until([&] {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned == TRUE;
  }));
  g_object_unref(bus);
}

void write_settings(const std::string& base_url) {
  const fs::path dir = fs::path(g_get_user_config_dir()) / "ver.odezeruzirarod.udiva";
  fs::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed when this statement ends.
  // `base_url` goes into the JSON unescaped and must hold no quotes or backslashes.
  std::ofstream(dir / "settings.json")
      << R"({"sim":"xplane","launchAtLogin":false,"units":"kg","baseUrlOverride":")" << base_url
      << R"(","radio":false})";
}

std::string text_of(WebKitWebView* view, const std::string& selector) {
  // Dumping the selector as JSON makes it a quoted script literal, so quotes inside it, as in
  // `[name="x"]`, cannot end the string early.
  return run_js(view, "return document.querySelector(" + json::Value(selector).dump() +
                          ")?.textContent ?? null;");
}

void run_program(ShellOptions options, const std::function<void(WebKitWebView*)>& body,
                 ProgramRun run) {
  std::shared_ptr<AppState> state;
  std::unique_ptr<DesktopShell> shell;
  ShellHooks hooks;
  // The hooks hold `state` and `shell` by reference. Setup fills `state` before `invoke` needs it;
  // an answered string means that start-up failed, and no value means success.
  hooks.setup = [&](const Shell& ports) -> std::optional<std::string> {
    Shell timed = ports;
    if (run.clock) timed.clock = run.clock;
    SetupResult result = setup_state(timed);
    if (!result.state) return result.error;
    state = result.state;
    return std::nullopt;
  };
  hooks.invoke = [&](Call call) { return invoke_handler(state, std::move(call)); };
  // A fatal assertion inside `body` only returns from `body`, so the exit request still follows
  // and the run ends.
  hooks.started = [&] {
    body(static_cast<WebKitWebView*>(shell->native_web_view()));
    shell->request_exit(77);
  };
  shell = std::make_unique<DesktopShell>(std::move(options), std::move(hooks));
  std::vector<std::string> args{"tarnel-didad"};
  args.insert(args.end(), run.args.begin(), run.args.end());
  // 77 is the status requested after `body`, so any other value shows that the program ended by
  // another way, such as a failed setup.
  EXPECT_EQ(shell->run(args), 77);
  // The shell goes first because its hooks still refer to `state`.
  shell.reset();
  state.reset();
}

void sign_in_through_airline(WebKitWebView* view, RecordingBrowser& browser) {
  ASSERT_TRUE(spin_until([&] {
    return run_js(view, "return !!document.querySelector('.auth .btn-primary');") == "true";
  }));
  // Counted before the click, so that the wait below ends only on a URL this click opened and
  // `back()` is not one from an earlier sign-in.
  const std::size_t opened = browser.urls().size();
  run_js(view, "document.querySelector('.auth .btn-primary').click(); return true;");
  ASSERT_TRUE(spin_until([&] { return browser.urls().size() > opened; }));
  // The browser's part: the airline answers with the program's callback.
  Spawned authorise =
      spawn({"curl", "-s", "-o", "/dev/null", "-w", "%{redirect_url}", browser.urls().back()});
  ASSERT_EQ(authorise.status, 0);
  // curl was not told to follow redirects, so it prints the target instead; `rfind` with position
  // 0 checks that the output starts with the callback address.
  ASSERT_EQ(authorise.out.rfind("tarnel-acars://auth/callback?", 0), 0u) << authorise.out;
  // The desktop hands the callback to a second launch, which passes it on.
  EXPECT_EQ(spawn({TARNEL_PROGRAM, authorise.out}).status, 0);
}

void screenshot(WebKitWebView* view, const std::string& name) {
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
  // The first frame callback runs before a paint and the nested one before the next, so one frame
  // has been produced in between.
  run_js(view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
  // The compositor reaches the X server a little after the page painted.
  auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  // The loop is turned for 800 ms rather than slept through, so that the window can still draw.
  // The result is ignored because only the time matters.
  spin_until([&] { return std::chrono::steady_clock::now() > settle; });
  fs::create_directories(TARNEL_ARTIFACT_DIR);
  Spawned shot =
      spawn({"import", "-window", "root", std::string(TARNEL_ARTIFACT_DIR) + "/" + name});
  EXPECT_EQ(shot.status, 0) << name;
}

bool page_snapshot(WebKitWebView* view, const std::string& name) {
  run_js(view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
  struct Result {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    std::string error;
  } result;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        r->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) {
          r->error = error->message;
          g_error_free(error);
        }
        r->done = true;
      },
      &result);
  EXPECT_TRUE(spin_until([&] { return result.done; })) << name;
  // Without a surface there is nothing to write or free. With one, this function owns it and must
  // destroy it after writing; a failed PNG write also answers false.
  if (!result.surface) {
    ADD_FAILURE() << name << ": " << result.error;
    return false;
  }
  fs::create_directories(TARNEL_ARTIFACT_DIR);
  const std::string file = std::string(TARNEL_ARTIFACT_DIR) + "/" + name;
  const cairo_status_t written = cairo_surface_write_to_png(result.surface, file.c_str());
  cairo_surface_destroy(result.surface);
  EXPECT_EQ(written, CAIRO_STATUS_SUCCESS) << file;
  return written == CAIRO_STATUS_SUCCESS;
}

}  // namespace tarnel::test
