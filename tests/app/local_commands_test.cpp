/*
 * Checks commands answered by the running app and the helpers behind them: opening links, signing
 * in and out, refusals during a stored flight, the bootstrap answer, choosing a crew profile from
 * an aircraft title, and reading and rewriting the PMDG 777 options file. Helpers run over tables
 * of input and expected result, while commands go through call() on a StartedApp, whose answers
 * and recorded lines are compared. A stored flight has to be in the database before the app
 * starts. The options-file tests steer the lookup through environment variables, which belong to
 * the whole process.
 */
#include "local_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app_fixture.h"
#include "crew/manager/crew_profiles.h"
#include "crew/pmdg/pmdg_options.h"
#include "crew_core/engine/null_sim.h"
#include "crew_core/profile/loader.h"

namespace tarnel {
namespace {

using test::StartedApp;

// An empty target means the link is refused. An accepted https address comes back exactly as
// given, while a path that starts with a slash is appended to the base URL and the joined result
// must be https too.
TEST(OpenLink, OnlyWellFormedHttpsAddressesWithAHostAreOpenedAndPathsJoinTheBaseUrl) {
  struct Case {
    const char* base;
    const char* url;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"https://a.example", "https://x.example/p?q=1", "https://x.example/p?q=1"},
      {"https://a.example", "/pireps/9", "https://a.example/pireps/9"},
      {"https://a.example//", "/p", "https://a.example/p"},
      {"http://localhost:8080", "/p", std::nullopt},
      {"https://a.example", "https://x.example", "https://x.example"},
      {"https://a.example", "https://x.example:8443/a%20b#top", "https://x.example:8443/a%20b#top"},
      {"https://a.example", "https://[2001:db8::1]/p", "https://[2001:db8::1]/p"},
      {"https://a.example", "https://", std::nullopt},
      {"https://a.example", "https:///p", std::nullopt},
      {"https://a.example", "https://:443/p", std::nullopt},
      {"https://a.example", "https://x.example/a b", std::nullopt},
      {"https://a.example", "https://x.example/p\n--new-window", std::nullopt},
      {"https://a.example", "https://x.example/p\t", std::nullopt},
      {"https://a.example", "https://x.example/p\x7f", std::nullopt},
      {"https://a.example", "https://x.example/\xc3\xa9", std::nullopt},
      {"https://a.example", "https://x.ex ample/", std::nullopt},
      {"https://a.example", "https://x.example:99999/", std::nullopt},
      {"https://a.example", "https://x.example/<script>", std::nullopt},
      {"https://a.example", "/p q", std::nullopt},
      {"https://a.example", "/p\r\n", std::nullopt},
      {"https://a.example", "HTTPS://x.example", std::nullopt},
      {"https://a.example", "http://x.example", std::nullopt},
      {"https://a.example", "mailto:ops@x.example", std::nullopt},
      {"https://a.example", "", std::nullopt},
      {"https://a.example", "https:/x", std::nullopt},
      {"https://a.example", "javascript:alert(1)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(link_target(c.base, c.url), c.target) << c.url;

  StartedApp app;
  EXPECT_EQ(app.call("open_link", R"({"url":"mailto:x@y"})").value, "That link can't be opened.");
  EXPECT_EQ(app.call("open_link", R"({"url":"https://x.example/\u0000a"})").value,
            "That link can't be opened.");
  EXPECT_TRUE(app.call("open_link", R"({"url":"/help"})").ok);
  // The refused calls leave no openUrl line, so the help address must be the only one found.
  std::vector<json::Value> opened;
  for (const auto& l : app.lines())
    if (l.contains("openUrl")) opened.push_back(l["openUrl"]);
  EXPECT_EQ(opened, std::vector<json::Value>{json::Value(app.state->base_url + "/help")});
}

class FailingLinks final : public LinkOpener {
 public:
  bool open_url(const std::string&) override { return false; }
};

TEST(OpenLink, OpenerFailureIsTheBrowserSentence) {
  StartedApp app;
  // Replaced after start-up, so this works only because the commands look up the opener when they
  // are called. sign_in goes through the same opener and reports the same sentence.
  app.state->shell.links = std::make_shared<FailingLinks>();
  EXPECT_EQ(app.call("open_link", R"({"url":"https://x.example"})").value,
            "Could not open your browser.");
  EXPECT_EQ(app.call("sign_in").value, "Could not open your browser.");
}

TEST(SignIn, OpensTheAuthoriseUrlWithEightPairs) {
  StartedApp app;
  ASSERT_TRUE(app.call("sign_in").ok);
  std::string url;
  for (const auto& l : app.lines())
    if (l.contains("openUrl")) url = l["openUrl"];
  std::string prefix = app.state->base_url + "/api/auth/oauth2/authorize?response_type=code&";
  // With position 0, rfind can match only at the start, which makes this a prefix test.
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
  // The spaces between scopes are written as plus signs, while the colon and slashes of the
  // redirect address are percent-encoded.
  EXPECT_NE(url.find("&scope=openid+profile+offline_access+acars&"), std::string::npos);
  EXPECT_NE(url.find("redirect_uri=tarnel-acars%3A%2F%2Fauth%2Fcallback"), std::string::npos);
  // Eight pairs need seven ampersands between them. A bare ampersand inside a value would raise
  // the count.
  EXPECT_EQ(std::count(url.begin(), url.end(), '&'), 7);
}

class StoredFlight : public ::testing::Test {
 protected:
  // The row is written first because the app loads the stored flight while it starts.
  StoredFlight() {
    test::seed_kv(
        dir.path() / "data" / "acars.db", "active_flight",
        test::stored_flight_json("ABC123", "CRUISE", R"({"pressAltFt":35049.0,"onGround":false})"));
    app = std::make_unique<StartedApp>(std::vector<std::string>{}, test::quiet_factories(),
                                       dir.path() / "config", dir.path() / "data");
  }
  // Declared before the app and therefore destroyed after it, so the folder object outlives the
  // app whose database lies in it.
  test::TempDir dir;
  std::unique_ptr<StartedApp> app;
};

TEST_F(StoredFlight, RefusalsDuringAFlightChangeNothing) {
  ASSERT_TRUE(app->state) << app->setup.error;
  // The count is compared again after all the refusals, which shows that none of them emitted a
  // line.
  auto before = app->lines().size();
  EXPECT_EQ(app->call("sign_out").value, "Finish or cancel your flight before signing out.");
  EXPECT_EQ(app->call("apply_update").value, "The update will install after your flight is filed.");
  EXPECT_EQ(app->call("deadhead", R"({"toIcao":"EDDF"})").value,
            "Finish or cancel your flight before deadheading.");
  EXPECT_EQ(
      app->call(
             "start_flight",
             R"({"req":{"aircraft":{"id":7,"registration":"D-AIAB","icaoType":"A320","subfleet":"A320"},"network":"OFFLINE","depIcao":"EDDF"}})")
          .value,
      "A flight is already in progress.");
  // Cancelling needs the server, which a pilot who is not signed in cannot reach; the
  // flight stays.
  EXPECT_EQ(app->call("cancel_flight").value, "Sign in to continue.");
  EXPECT_EQ(app->lines().size(), before);  // no auth-changed, no flight event
  // The flight is still there after the refused cancel, sign-out and deadhead.
  EXPECT_TRUE(app->call("get_flight").value.is_object());
}

TEST_F(StoredFlight, BootstrapCarriesTheFlightWithKeysInOrderAndOpensTheStartupGate) {
  ASSERT_TRUE(app->state) << app->setup.error;
  // The gate is read before and after the call, since it is the bootstrap request itself that
  // opens it.
  EXPECT_FALSE(app->state->startup_gate->is_open());
  Answer a = app->call("bootstrap");
  EXPECT_TRUE(app->state->startup_gate->is_open());
  ASSERT_TRUE(a.ok);
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.value.items()) keys.push_back(k);
  // The keys are collected in the order the object holds them, so a moved key fails here just as a
  // missing one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "platform", "signedIn", "baseUrl",
                                            "settings", "sim", "flight", "crew", "crewSession",
                                            "crewSimWarning", "update", "required"}));
  EXPECT_EQ(a.value["flight"]["ctx"]["callsign"], "ABC123");
  EXPECT_EQ(a.value["flight"]["queued"], 0);
  EXPECT_TRUE(a.value["crew"].is_null());
  EXPECT_TRUE(a.value["crewSession"].is_null());
  // The crew lobby says what a session's status would: this build's stub shares nothing.
  EXPECT_EQ(a.value["crewSimWarning"], std::string(crew::kNullSimWarning));
  EXPECT_TRUE(a.value["required"].is_null());
  EXPECT_EQ(a.value["signedIn"], false);
}

TEST(SignOut, WithoutAFlightForgetsAndEmitsAuthChanged) {
  StartedApp app;
  ASSERT_TRUE(app.call("sign_out").ok);
  auto lines = app.lines();
  // Start-up has already written lines of its own, so only the last one is compared.
  EXPECT_EQ(lines.back().dump(),
            R"({"event":"auth-changed","payload":{"signedIn":false,"error":null}})");
}

TEST(CrewProfile, TitlesSelectTheFirstMatchingProfileOrGeneric) {
  // A title that no profile claims, the empty one included, gets the generic profile. A lower-case
  // "777f" is enough for pmdg777, even without the word PMDG.
  const std::pair<const char*, const char*> cases[] = {{"", "generic"},
                                                       {"Cessna 172", "generic"},
                                                       {"BlueBird 757-200F", "bbs757"},
                                                       {"Boeing 777F PMDG", "pmdg777"},
                                                       {"something 777f lowercase", "pmdg777"},
                                                       {"FENIX a320", "fnxa320"},
                                                       {"Bombardier GLEX", "iniglex"}};
  for (const auto& [title, name] : cases) {
    json::Value info = profile_info_for_title(title);
    std::vector<std::string> keys;
    for (const auto& [k, v] : info.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "label", "version", "varCount", "generic"}));
    EXPECT_EQ(info["name"], name) << title;
    // The expected count is read from the selected profile, so adding a variable needs no change
    // here; the next check makes sure that the count is not zero.
    EXPECT_EQ(info["varCount"], crew::select_profile(title).vars.size()) << title;
    EXPECT_GT(info["varCount"].get<int>(), 0);
    EXPECT_EQ(info["generic"], std::string(name) == "generic");
  }
}

TEST(Pmdg, VariantsFromTitles) {
  // A title needs PMDG as well as 777 to give a package, and a bare "PMDG 777" falls back to the
  // 77w one. "PMDG 777-200LR Freighter" matches two variants and must give 77f, so the freighter
  // rule takes precedence over the 200LR rule.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"PMDG 777-300ER", "pmdg-aircraft-77w"},
      {"PMDG 777F", "pmdg-aircraft-77f"},
      {"Boeing 777-200LR PMDG", "pmdg-aircraft-77l"},
      {"PMDG 777-200ER", "pmdg-aircraft-77er"},
      {"PMDG 777", "pmdg-aircraft-77w"},
      {"PMDG 777-200LR Freighter", "pmdg-aircraft-77f"},
      {"Boeing 777-200", std::nullopt},
      {"Boeing 737", std::nullopt},
  };
  for (const auto& [title, package] : cases) EXPECT_EQ(pmdg_variant(title), package) << title;
}

TEST(Pmdg, IniLineRules) {
  // A byte-order mark, blanks inside and outside the brackets and a trailing comment are ignored.
  // The name comes back in lower case, which lets callers compare it without regard to case.
  EXPECT_EQ(ini_section_name("\xEF\xBB\xBF [ Sdk ] ; x"), "sdk");
  EXPECT_EQ(ini_section_name("[SDK"), std::nullopt);
  EXPECT_EQ(ini_section_name("x[SDK]"), std::nullopt);
  // Only the first equals sign splits the line, so the value keeps the second one; blanks at both
  // ends of key and value are trimmed.
  EXPECT_EQ(ini_key_value(" a = b = c "), (std::pair<std::string, std::string>{"a", "b = c"}));
  EXPECT_EQ(ini_key_value("no equals"), std::nullopt);
  // The shown path starts at the WASM folder and uses backslashes, which leaves out the user's
  // home folder. Without a WASM folder only the file name remains.
  EXPECT_EQ(normalize_windows_path("/home/x/WASM/MSFS2024/p/work/777_Options.ini"),
            "WASM\\MSFS2024\\p\\work\\777_Options.ini");
  EXPECT_EQ(normalize_windows_path("/home/x/file.ini"), "file.ini");
  EXPECT_EQ(normalize_windows_path(""), "");
}

// LOCALAPPDATA and APPDATA point at a temporary folder for these tests.
class PmdgFile : public ::testing::Test {
 protected:
  // LOCALAPPDATA is removed so that a value from the surrounding environment cannot lead the
  // lookup away from the temporary folder.
  void SetUp() override {
    ::unsetenv("LOCALAPPDATA");
    ::setenv("APPDATA", dir.path().c_str(), 1);
    // Only the folders are created, not the file, so each test decides what the file holds.
    file = dir.path() / "Microsoft Flight Simulator 2024" / options_file_path("pmdg-aircraft-77w");
    std::filesystem::create_directories(file.parent_path());
  }
  void TearDown() override { ::unsetenv("APPDATA"); }
  // Binary mode keeps the bytes as given. The temporary stream is closed at the end of the
  // statement, so the text is on disk before the code under test reads it.
  void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  test::TempDir dir;
  std::filesystem::path file;
};

TEST_F(PmdgFile, StatusReadsTheSdkSection) {
  // After trimming, the value must be exactly 1: "11", "01", "1 ; on" and a 1 followed by a stray
  // byte all read as disabled. Section and key names match in any letter case. The key counts only
  // inside an sdk section, and a second sdk section later in the file is still searched.
  const std::pair<const char*, const char*> cases[] = {
      {"[sdk]\r\nenabledatabroadcast = 1\r\n", "enabled"},
      {"[SDK]\nEnableDataBroadcast= 1 \n", "enabled"},
      {"[SDK]\nEnableDataBroadcast=0\n", "disabled"},
      {"[SDK]\nEnableDataBroadcast=11\n", "disabled"},
      {"[SDK]\nEnableDataBroadcast=01\n", "disabled"},
      {"[SDK]\nEnableDataBroadcast=1 ; on\n", "disabled"},
      {"[Other]\nEnableDataBroadcast=1\n[SDK]\n", "disabled"},
      {"[Other]\n[SDK]\nx=1\n[sdk]\nEnableDataBroadcast=1", "enabled"},
      {"[SDK]\nEnableDataBroadcast=1\xff\n", "disabled"},
  };
  for (const auto& [text, state] : cases) {
    write(text);
    json::Value s = pmdg_status_json(pmdg_status("PMDG 777-300ER"));
    EXPECT_EQ(s["state"], state) << text;
    EXPECT_EQ(s["path"], "WASM\\MSFS2024\\pmdg-aircraft-77w\\work\\777_Options.ini");
  }
  // With the file gone but its folder in place, the answer still names the path where the file is
  // expected.
  std::filesystem::remove(file);
  EXPECT_EQ(
      pmdg_status_json(pmdg_status("PMDG 777")).dump(),
      R"({"state":"notFound","path":"WASM\\MSFS2024\\pmdg-aircraft-77w\\work\\777_Options.ini"})");
  ::unsetenv("APPDATA");
  // With neither variable set there is no base folder to search, and the state is again notFound.
  EXPECT_EQ(pmdg_status("PMDG 777").state, "notFound");
}

TEST_F(PmdgFile, EnableRewritesTheSectionKeepingTheRestAndABackup) {
  // The switch is changed in place. The three missing CDU keys go to the end of the section, ahead
  // of the blank line before [Other], and the new lines use the CR LF endings of the file.
  write("[SDK]\r\nEnableDataBroadcast=0\r\nFoo=2\r\n\r\n[Other]\r\n");
  PmdgEnableResult r = pmdg_enable("PMDG 777-300ER");
  ASSERT_TRUE(r.status) << r.error;
  EXPECT_EQ(r.status->state, "enabled");
  EXPECT_EQ(read(),
            "[SDK]\r\nEnableDataBroadcast=1\r\nFoo=2\r\nEnableCDUBroadcast.0=1\r\n"
            "EnableCDUBroadcast.1=1\r\nEnableCDUBroadcast.2=1\r\n\r\n[Other]\r\n");
  // Backups are recognised by the start of their name, whatever follows "bak-"; one enable must
  // leave exactly one.
  int backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    if (e.path().filename().string().rfind("777_Options.ini.bak-", 0) == 0) ++backups;
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(pmdg_status("PMDG 777-300ER").state, "enabled");

  // The key stands in a foreign section and the text has no final line break. That section must
  // stay as it is, and a line break has to be added first or "[SDK]" would run on from the last
  // line.
  write("[Other]\nEnableDataBroadcast=1");
  ASSERT_TRUE(pmdg_enable("PMDG 777").status);
  EXPECT_EQ(read(),
            "[Other]\nEnableDataBroadcast=1\n[SDK]\nEnableDataBroadcast=1\nEnableCDUBroadcast.0=1\n"
            "EnableCDUBroadcast.1=1\nEnableCDUBroadcast.2=1\n");
}

TEST_F(PmdgFile, EnableRefusesAnUnreadableFile) {
  // The byte 0xff cannot occur in UTF-8, so the file is not readable as text. Enabling has to give
  // up before it writes, which the byte comparison at the end confirms.
  write("[SDK]\n\xff\n");
  PmdgEnableResult r = pmdg_enable("PMDG 777");
  EXPECT_FALSE(r.status);
  // Only the opening sentence is compared, so the detail after it may vary.
  EXPECT_EQ(r.error.rfind("Could not write the 777 options file.", 0), 0u);
  EXPECT_EQ(read(), "[SDK]\n\xff\n");
}

}  // namespace
}  // namespace tarnel
