// The program's own page in the real WebKit window, under a virtual display,
// a session bus and a Secret Service of its own: a pilot signs in through the
// stand-in airline's OAuth flow (the browser step played by the test, the
// callback delivered as a second launch) and sees the home screen.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>

#include "airline/airline.h"
#include "airline/airline_data_routes.h"
#include "base/json.h"
#include "desktop/desktop_portal.h"
#include "page_script.h"
#include "program_run.h"

using namespace tarnel;
namespace fs = std::filesystem;

namespace {

using namespace tarnel::test;

constexpr const char* kLightBackground = "\"rgb(238, 242, 247)\"";
constexpr const char* kDarkBackground = "\"rgb(10, 20, 38)\"";

std::string background_of(WebKitWebView* view) {
  return run_js(view, "return getComputedStyle(document.body).backgroundColor;");
}

// Switches the desktop's style through its portal and waits for the page to follow.
void switch_style(standin::DesktopPortal& portal, WebKitWebView* view, bool dark) {
  portal.set_color_scheme(dark ? 1 : 2);
  const std::string want = dark ? kDarkBackground : kLightBackground;
  EXPECT_TRUE(spin_until([&] { return background_of(view) == want; })) << background_of(view);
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
  // The desktop's style comes from its portal, here one that knows only the
  // older Read; it prefers light at first.
  standin::DesktopPortal portal(2, 1);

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
    EXPECT_TRUE(spin_until([&] { return background_of(view) == kLightBackground; }))
        << background_of(view);
    screenshot(view, "page-sign-in-light.png");
    switch_style(portal, view, true);
    screenshot(view, "page-sign-in-dark.png");
    switch_style(portal, view, false);

    sign_in_through_airline(view, *browser);

    ASSERT_TRUE(spin_until([&] { return text_of(view, "main h1") == "\"Ingrid Solberg\""; }))
        << text_of(view, "body");
    EXPECT_EQ(airline.code_grants(), 1u);
    EXPECT_EQ(text_of(view, ".nav-item[aria-current=page]"), "\"Home\"");
    EXPECT_TRUE(spin_until([&] { return text_of(view, "#bids-title") == "\"Your bids\""; }));
    // The home screen in the desktop's light and dark styles, switched
    // while the program runs.
    screenshot(view, "page-home-light.png");
    switch_style(portal, view, true);
    screenshot(view, "page-home-dark.png");
  });
}
