// The program's own page in the real WebKit window, under a virtual display,
// a session bus and a Secret Service of its own: a pilot signs in through the
// stand-in airline's OAuth flow (the browser step played by the test, the
// callback delivered as a second launch) and sees the home screen.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "airline/airline.h"
#include "airline/airline_data_routes.h"
#include "app_state.h"
#include "base/json_strict.h"
#include "commands.h"
#include "page_script.h"
#include "ports/link_opener.h"
#include "setup.h"
#include "shell/desktop_shell.h"

using namespace tarnel;
namespace fs = std::filesystem;

namespace {

using tarnel::test::run_js;
using tarnel::test::spin_until;

struct Spawned {
  int status = -1;
  std::string out;
};

// Runs a program while the main loop keeps turning.
Spawned spawn(const std::vector<std::string>& argv, const char* input = nullptr) {
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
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
        if (out) s->out = out;
        g_free(out);
        s->done = true;
      },
      &state);
  EXPECT_TRUE(spin_until([&] { return state.done; }, 60000)) << argv[0];
  spin_until([&] { return g_subprocess_get_if_exited(process); }, 5000);
  Spawned result{g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1,
                 state.out};
  g_object_unref(process);
  return result;
}

// The system browser, as far as the sign-in needs it: the URL it was asked
// to open.
class RecordingBrowser final : public LinkOpener {
 public:
  bool open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    return true;
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

// A Secret Service on this test's session bus, its login keyring unlocked
// with a throw-away password.
void start_keyring() {
  Spawned started =
      spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, "tarnel-test");
  ASSERT_EQ(started.status, 0) << started.out;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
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

// The settings that point the program at the stand-in airline.
void write_settings(const std::string& base_url) {
  const fs::path dir = fs::path(g_get_user_config_dir()) / "ver.odezeruzirarod.udiva";
  fs::create_directories(dir);
  std::ofstream(dir / "settings.json")
      << R"({"sim":"xplane","launchAtLogin":false,"units":"kg","baseUrlOverride":")" << base_url
      << R"(","radio":false})";
}

std::string text_of(WebKitWebView* view, const std::string& selector) {
  return run_js(view, "return document.querySelector(" + json::Value(selector).dump() +
                          ")?.textContent ?? null;");
}

// A picture of the screen for a person to look at; nothing compares it.
void screenshot(WebKitWebView* view, const std::string& name) {
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
  run_js(view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
  // The compositor reaches the X server a little after the page painted.
  auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  spin_until([&] { return std::chrono::steady_clock::now() > settle; });
  fs::create_directories(TARNEL_ARTIFACT_DIR);
  Spawned shot =
      spawn({"import", "-window", "root", std::string(TARNEL_ARTIFACT_DIR) + "/" + name});
  EXPECT_EQ(shot.status, 0) << name;
}

// Runs the program's page in this process with the real app core; `body`
// runs once start-up has finished.
void run_program(ShellOptions options, const std::function<void(WebKitWebView*)>& body) {
  std::shared_ptr<AppState> state;
  std::unique_ptr<DesktopShell> shell;
  ShellHooks hooks;
  hooks.setup = [&](const Shell& ports) -> std::optional<std::string> {
    SetupResult result = setup_state(ports);
    if (!result.state) return result.error;
    state = result.state;
    return std::nullopt;
  };
  hooks.invoke = [&](Call call) { return invoke_handler(state, std::move(call)); };
  hooks.started = [&] {
    body(static_cast<WebKitWebView*>(shell->native_web_view()));
    shell->request_exit(77);
  };
  shell = std::make_unique<DesktopShell>(std::move(options), std::move(hooks));
  EXPECT_EQ(shell->run({"tarnel-didad"}), 77);
  shell.reset();
  state.reset();
}

std::string sha256_of_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  gchar* sum = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = sum;
  g_free(sum);
  return out;
}

}  // namespace

TEST(Page, EveryBuiltFileIsServedAsBuiltAndNothingElse) {
  // The build's files: one page, one script, one stylesheet, fourteen fonts.
  std::vector<std::pair<std::string, std::string>> built;  // path, SHA-256
  size_t scripts = 0, styles = 0, fonts = 0;
  for (const auto& entry : fs::recursive_directory_iterator(TARNEL_PAGE_DIR)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(entry.path(), TARNEL_PAGE_DIR).string();
    built.emplace_back(path, sha256_of_file(entry.path()));
    const std::string ext = entry.path().extension().string();
    scripts += ext == ".js";
    styles += ext == ".css";
    fonts += ext == ".woff2" || ext == ".woff";
  }
  EXPECT_EQ(built.size(), 17u);
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(styles, 1u);
  EXPECT_EQ(fonts, 14u);

  run_program({}, [&](WebKitWebView* view) {
    ASSERT_TRUE(spin_until([&] {
      return run_js(view,
                    "return location.protocol === 'tarnel-app:' && "
                    "document.readyState === 'complete';") == "true";
    }));
    for (const auto& [path, sum] : built) {
      const std::string got = run_js(
          view, "const r = await fetch(" + json::Value(path).dump() +
                    "); const d = await crypto.subtle.digest('SHA-256', await r.arrayBuffer());"
                    "return [r.status, [...new Uint8Array(d)].map(b => b.toString(16).padStart(2, "
                    "'0')).join('')];");
      EXPECT_EQ(got, "[200,\"" + sum + "\"]") << path;
    }
    for (const char* missing : {"/nope", "/assets/", "/assets/index.js", "/index.html/"}) {
      EXPECT_EQ(run_js(view, "return (await fetch(" + json::Value(missing).dump() + ")).status;"),
                "404")
          << missing;
    }
    // The page references its own hashed files, and nothing inline.
    EXPECT_EQ(run_js(view,
                     "return document.scripts.length === 1 && document.scripts[0].type === "
                     "'module' && !document.scripts[0].textContent && "
                     "document.styleSheets.length === 1;"),
              "true");
  });
}

TEST(Page, PilotSignsInThroughTheAirlineAndSeesTheHomeScreen) {
  standin::StandinAirline airline;
  standin::add_airline_data_routes(airline);
  airline.start();
  write_settings(airline.base_url());
  start_keyring();

  auto browser = std::make_shared<RecordingBrowser>();
  ShellOptions options;
  options.links = browser;
  run_program(std::move(options), [&](WebKitWebView* view) {
    // Signed out: the sign-in screen, pointed at the stand-in.
    ASSERT_TRUE(spin_until([&] {
      return run_js(view, "return !!document.querySelector('.auth .btn-primary');") == "true";
    }));
    const std::string host = airline.base_url().substr(std::string("http://").size());
    EXPECT_EQ(run_js(view,
                     "return [...document.querySelectorAll('.auth-main .hint')]"
                     ".some(p => p.textContent === 'Signing in to ' + " +
                         json::Value(host).dump() + " + '. Change server address');"),
              "true");
    // The page's fonts came from the program's own origin.
    EXPECT_EQ(run_js(view,
                     "await document.fonts.ready; await document.fonts.load('800 1em "
                     "\"Bricolage Grotesque\"'); return document.fonts.check('800 1em "
                     "\"Bricolage Grotesque\"');"),
              "true");
    screenshot(view, "page-sign-in-light.png");
    run_js(view, "document.documentElement.dataset.theme = 'dark'; return true;");
    screenshot(view, "page-sign-in-dark.png");
    run_js(view, "delete document.documentElement.dataset.theme; return true;");

    run_js(view, "document.querySelector('.auth .btn-primary').click(); return true;");
    ASSERT_TRUE(spin_until([&] { return !browser->urls().empty(); }));
    // The browser's part: the airline answers with the program's callback.
    Spawned authorise =
        spawn({"curl", "-s", "-o", "/dev/null", "-w", "%{redirect_url}", browser->urls().front()});
    ASSERT_EQ(authorise.status, 0);
    ASSERT_EQ(authorise.out.rfind("tarnel-acars://auth/callback?", 0), 0u) << authorise.out;
    // The desktop hands the callback to a second launch, which passes it on.
    EXPECT_EQ(spawn({TARNEL_PROGRAM, authorise.out}).status, 0);

    ASSERT_TRUE(spin_until([&] { return text_of(view, "main h1") == "\"Ingrid Solberg\""; }))
        << text_of(view, "body");
    EXPECT_EQ(airline.code_grants(), 1u);
    EXPECT_EQ(text_of(view, ".nav-item[aria-current=page]"), "\"Home\"");
    EXPECT_TRUE(spin_until([&] { return text_of(view, "#bids-title") == "\"Your bids\""; }));
    screenshot(view, "page-home-light.png");
    run_js(view, "document.documentElement.dataset.theme = 'dark'; return true;");
    EXPECT_EQ(run_js(view, "return getComputedStyle(document.body).backgroundColor;"),
              "\"rgb(10, 20, 38)\"");
    screenshot(view, "page-home-dark.png");
  });
}
