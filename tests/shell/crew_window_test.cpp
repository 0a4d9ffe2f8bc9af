// A shared cockpit from two windows: two program instances (each the real desktop shell
// with the program's page and app core, its own folders, session bus and Secret Service)
// signed in to the stand-in airline as two pilots, each with a stand-in X-Plane. One pilot
// starts a crew session from the Crew screen, the other types its code into the lobby and
// joins; both session screens show the link open, and the controls pass from one window to
// the other and back. Neither station's simulator interface shares the cockpit, and both
// screens say so. Pictures of both session screens are kept as artifacts.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../app/console_process.h"
#include "airline/airline.h"
#include "airline/airline_data_routes.h"
#include "airline/crew_routes.h"
#include "auth/keychain.h"
#include "base/json.h"
#include "temp_dir.h"
#include "xplane/standin_xplane.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quoted(const std::string& text) {
  return json::Value(text).dump();
}

// One pilot's program: a station process in a keyring wrapper of its own (a private session
// bus, home and Secret Service holding the pilot's refresh token), on this test's display.
class Window {
 public:
  Window(standin::StandinAirline& airline, const std::string& pilot, const std::string& xplane) {
    std::ofstream(dir_.path() / "settings.json")
        << R"({"sim":"xplane","launchAtLogin":false,"units":"kg","radio":false,)"
        << R"("baseUrlOverride":")" << airline.base_url() << "\"}\n";
    const char* display = std::getenv("DISPLAY");
    // The pipe to the program moves to descriptor 3 around the wrapper: what the wrapper's
    // bus starts (the accessibility registry among them) writes to standard output. The
    // wrapper keeps the display from the keyring daemon; the program gets it back.
    process_ = std::make_unique<test::ConsoleProcess>(std::vector<std::string>{
        "/bin/sh",
        "-c",
        "exec 3>&1 1>&2; exec \"$@\"",
        "sh",
        TARNEL_KEYRING_WRAPPER,
        "sh",
        "-c",
        "printf %s \"$1\" | secret-tool store --label=tarnel service \"$2\" account \"$3\" && "
        "export DISPLAY=\"$4\" && shift 4 && exec \"$@\" 1>&3 3>&-",
        "sh",
        airline.issue_refresh_token_for(pilot),
        kKeychainService,
        "refresh-token@127.0.0.1",
        display ? display : "",
        TARNEL_STATION,
        "--config-dir",
        dir_.path().string(),
        "--data-dir",
        dir_.path().string(),
        "--crew-address",
        "127.0.0.1",
        "--xplane-host",
        xplane});
  }

  ~Window() {
    try {
      process_->send(R"({"quit":true})");
    } catch (const std::exception&) {
      // Already gone: its exit status below tells why.
    }
    process_->close_input();
    while (process_->next(15s)) {
    }
    EXPECT_EQ(process_->wait(), 0) << "the program did not exit cleanly; its stderr is above";
  }

  // Runs `body` in the page; its answer as JSON text.
  std::string js(const std::string& body) {
    json::Value line = json::Value::object();
    line["js"] = body;
    return answer(line, 30s).get<std::string>();
  }

  // Waits until `body` answers true in the page.
  bool until(const std::string& body, std::chrono::milliseconds limit = 30s) {
    json::Value line = json::Value::object();
    line["until"] = body;
    line["limitMs"] = static_cast<std::int64_t>(limit.count());
    return answer(line, limit + 10s) == true;
  }

  std::string text(const std::string& selector) {
    return js("return document.querySelector(" + quoted(selector) + ")?.textContent ?? null;");
  }

  // Clicks the button with this text, within `scope` (a selector).
  bool click(const std::string& label, const std::string& scope = "body") {
    return js("const b = [...document.querySelectorAll(" + quoted(scope + " button") +
              ")].find(b => b.textContent === " + quoted(label) +
              " && !b.disabled); if (!b) return false; b.click(); return true;") == "true";
  }

  bool key(const std::string& name) {
    json::Value line = json::Value::object();
    line["key"] = name;
    return answer(line, 30s) == true;
  }

  bool snapshot(const std::string& name) {
    json::Value line = json::Value::object();
    line["snapshot"] = (fs::path(TARNEL_ARTIFACT_DIR) / name).string();
    return answer(line, 30s) == true;
  }

 private:
  json::Value answer(const json::Value& command, std::chrono::milliseconds limit) {
    process_->send(json::dump(command));
    auto line = process_->next(limit);
    if (!line || !line->contains("result")) {
      ADD_FAILURE() << "no answer to " << json::dump(command);
      return json::Value("");
    }
    return (*line)["result"];
  }

  test::TempDir dir_;
  std::unique_ptr<test::ConsoleProcess> process_;
};

// Whether the member with this peer id holds the controls, as the session screen shows it.
std::string holds_controls(int peer) {
  return "const row = document.querySelector('.crew-members tr[data-peer=\"" +
         std::to_string(peer) +
         "\"]'); return !!row && [...row.querySelectorAll('.tag')].some(t => t.textContent === "
         "'Controls') && document.querySelectorAll('.crew-members .tag-accent').length === 1;";
}

const char* kLinkOpen =
    "const dd = [...document.querySelectorAll('.crew-link dd')].map(d => d.textContent);"
    "return dd[0] === 'Direct' && /^\\d+ ms$/.test(dd[1]);";

const char* kSignedIn =
    "return [...document.querySelectorAll('.nav-item')].some(b => b.textContent === 'Crew');";

const char* kSimConnected =
    "const b = [...document.querySelectorAll('.crew button')]"
    ".find(b => b.textContent === 'Start session'); return !!b && !b.disabled;";

TEST(CrewWindows, TwoPilotsFlyOneCockpitFromTheirWindows) {
  // A program that has gone away must fail the test, not end it.
  std::signal(SIGPIPE, SIG_IGN);
  // The programs' leak check reads its exceptions by the function that made an allocation,
  // which needs whole stacks.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS",
           ((asan ? std::string(asan) + ":" : std::string()) + "fast_unwind_on_malloc=0").c_str(),
           1);
  ::setenv("LSAN_OPTIONS", "suppressions=" TARNEL_STATION_LEAKS ":print_suppressions=0", 1);
  standin::StandinAirline airline;
  standin::add_airline_data_routes(airline);
  standin::StandinCrew crew(airline);
  crew.add_pilot("ann", "Ann Host", 1001);
  crew.add_pilot("bob", "Bob Copilot", 1002);
  airline.start();
  SimState parked;
  parked.lat = 47.4583;
  parked.lon = 8.5481;
  parked.on_ground = true;
  std::vector<std::unique_ptr<standin::StandinXplane>> sims;
  for (int i = 0; i < 2; ++i) {
    sims.push_back(std::make_unique<standin::StandinXplane>());
    sims.back()->set_state(parked, {"B738", "D-ABCD", "Boeing 737-800"});
    sims.back()->start();
  }

  Window host(airline, "ann", sims[0]->host());
  Window member(airline, "bob", sims[1]->host());
  for (Window* w : {&host, &member}) {
    ASSERT_TRUE(w->until(kSignedIn, 60s)) << w->text("body");
    ASSERT_TRUE(w->click("Crew", "nav"));
    ASSERT_TRUE(w->until(kSimConnected)) << w->text("main");
  }

  // The host starts the session from its lobby.
  ASSERT_TRUE(host.click("Start session"));
  ASSERT_TRUE(
      host.until("return /^[A-Z0-9]{6}$/.test(document.querySelector('.crew "
                 ".tag-accent.mono')?.textContent ?? '');"))
      << host.text("main");
  EXPECT_EQ(host.text(".crew h1"), "\"Boeing 737-800\"");
  const json::Value code = json::parse(host.text(".crew .tag-accent.mono"));
  ASSERT_EQ(crew.session_ids().size(), 1u);

  // The member types the code into the lobby, as a pilot would, and joins.
  ASSERT_EQ(member.js("const input = document.getElementById('crew-code'); input.focus();"
                      "input.value = " +
                      code.dump() +
                      ".toLowerCase(); input.dispatchEvent(new Event('input', {bubbles: true}));"
                      "return input.value;"),
            code.dump());
  ASSERT_TRUE(member.click("Join"));
  ASSERT_TRUE(member.until(kLinkOpen, 45s)) << member.text("main");
  ASSERT_TRUE(host.until(kLinkOpen, 45s)) << host.text("main");
  // Both windows list both pilots, each its own as "(you)", the host at the controls.
  EXPECT_EQ(host.text(".crew-members tr[data-peer='0'] td"), "\"Ann Host (you)\"");
  EXPECT_EQ(member.text(".crew-members tr[data-peer='1'] td"), "\"Bob Copilot (you)\"");
  for (Window* w : {&host, &member}) {
    EXPECT_EQ(w->js("return [...document.querySelectorAll('.crew-members tr')]"
                    ".map(r => r.dataset.peer + ':' + r.querySelector('.tag').textContent);"),
              R"(["0:Host","1:Copilot"])");
    EXPECT_TRUE(w->until(holds_controls(0)));
  }
  // The program's simulator interface shares no cockpit variable: each session screen says
  // so in its banner and its Sync card, and neither claims a sync.
  const std::string not_shared =
      "const card = document.querySelector('.crew-sync'); if (!card) return false;"
      "const banner = [...document.querySelectorAll('.crew .alert-warn')]"
      ".some(a => a.textContent.startsWith('The cockpit is not shared on this system'));"
      "return banner && [...card.querySelectorAll('.card-head .tag')]"
      ".some(t => t.textContent === 'Not shared') &&"
      " card.textContent.includes('No cockpit variable follows the other stations');";
  for (Window* w : {&host, &member}) {
    EXPECT_TRUE(w->until(not_shared)) << w->text("main");
    EXPECT_EQ(w->js("const t = document.querySelector('.crew').textContent;"
                    "return t.includes('Synced') || t.includes('is following');"),
              "false")
        << w->text("main");
  }
  EXPECT_TRUE(member.snapshot("crew-window-member-cockpit-not-shared.png"));
  EXPECT_TRUE(host.snapshot("crew-window-host-session.png"));
  EXPECT_TRUE(member.snapshot("crew-window-member-session.png"));

  // The copilot asks and the host keeps them, pressing Escape: the request is turned away,
  // and the copilot may ask again.
  ASSERT_TRUE(member.click("Request controls"));
  ASSERT_TRUE(host.until("return document.getElementById('crew-request').open;"));
  ASSERT_TRUE(host.key("Escape"));
  EXPECT_TRUE(host.until("return !document.getElementById('crew-request').open;", 10s));
  EXPECT_TRUE(
      member.until("return [...document.querySelectorAll('.crew .page-head button')]"
                   ".some(b => b.textContent === 'Request controls');"));

  // The copilot asks; the host hands over in its dialog; the copilot takes them in its own.
  ASSERT_TRUE(member.click("Request controls"));
  ASSERT_TRUE(host.until("return document.getElementById('crew-request').open;"));
  EXPECT_EQ(host.text("#crew-request-title"), "\"Bob Copilot asks for the controls\"");
  ASSERT_TRUE(host.click("Hand over", "#crew-request"));
  ASSERT_TRUE(member.until("return document.getElementById('crew-offer').open;"));
  ASSERT_TRUE(member.click("Take controls", "#crew-offer"));
  for (Window* w : {&host, &member}) {
    EXPECT_TRUE(w->until(holds_controls(1))) << w->text(".crew-members");
  }
  // Each dialog closed with the status that ended its question, and neither declined.
  EXPECT_TRUE(host.until("return !document.getElementById('crew-request').open;", 10s));
  EXPECT_TRUE(member.until("return !document.getElementById('crew-offer').open;", 10s));
  EXPECT_TRUE(member.snapshot("crew-window-member-at-the-controls.png"));

  // The host takes them back.
  ASSERT_TRUE(host.click("Take controls", ".page-head"));
  for (Window* w : {&host, &member}) {
    EXPECT_TRUE(w->until(holds_controls(0))) << w->text(".crew-members");
  }
  EXPECT_TRUE(host.snapshot("crew-window-host-took-back.png"));

  // The host ends the session and is back in its lobby; the member's screen says so, and
  // its Close button leads back to the lobby too.
  ASSERT_TRUE(host.click("End session", ".page-head"));
  EXPECT_TRUE(host.until(kSimConnected)) << host.text("main");
  EXPECT_TRUE(
      member.until("return document.querySelector('.crew .alert-bad')?.textContent === "
                   "'The host ended the crew session.';"))
      << member.text("main");
  EXPECT_EQ(member.js("return [...document.querySelectorAll('.crew .page-head button')]"
                      ".map(b => b.textContent);"),
            R"(["Copy code","Close"])");
  EXPECT_TRUE(member.snapshot("crew-window-member-session-ended.png"));
  ASSERT_TRUE(member.click("Close", ".page-head"));
  EXPECT_TRUE(member.until(kSimConnected)) << member.text("main");
  EXPECT_EQ(crew.host_view(crew.session_ids()[0])->at("state"), "ENDED");
}

}  // namespace
}  // namespace tarnel
