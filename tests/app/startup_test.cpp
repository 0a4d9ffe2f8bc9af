/*
 * Starts the app with quiet services and checks what start-up does, in what order, and what stops
 * it. The evidence is mostly the recorded lines, which kinds() shortens so that their order can be
 * compared. Tests vary the arguments, folders, factories, stored flight or tray, either through
 * StartedApp or by running setup_state() again on a changed copy of a running app's shell. Further
 * tests cover the tray menu and its quit rule, the names and payloads of events, and the rounding
 * in the status line.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app_fixture.h"
#include "status_line.h"

namespace tarnel {
namespace {

using test::StartedApp;

// Drops the payloads and keeps the event name or tray text. A line that fits no known kind is kept
// whole, so it shows up in a failed comparison and is not lost.
std::vector<std::string> kinds(const std::vector<json::Value>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.contains("event"))
      out.push_back("event:" + l["event"].get<std::string>());
    else if (l.contains("tray"))
      out.push_back("tray:" + l["tray"].get<std::string>());
    else if (l.contains("window"))
      out.push_back("window");
    else
      out.push_back(l.dump());
  }
  return out;
}

TEST(Startup, FreshDirectoriesStartWithDefaultsAndCreateTheDatabase) {
  StartedApp app;
  ASSERT_TRUE(app.state) << app.setup.error;
  EXPECT_EQ(app.state->settings_copy(), Settings{});
  EXPECT_EQ(app.state->base_url, "https://tarnel-airlines.example");
  EXPECT_FALSE(std::filesystem::exists(app.config_dir / "settings.json"));
  // The first "sim" event goes out before the window is shown, and the
  // status line is set once.
  EXPECT_EQ(kinds(app.lines()),
            (std::vector<std::string>{"event:sim", "tray:No active flight", "window"}));

  // A second connection reads the schema while the app is still alive.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((app.data_dir / "acars.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // The sorted list also pins two details of the tables: SQLite adds sqlite_autoindex_kv_1 for a
  // key or unique rule on kv, and sqlite_sequence once a table uses AUTOINCREMENT.
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master ORDER BY name", -1, &st, nullptr);
  std::vector<std::string> names;
  // The text belongs to the statement and is valid only until the next step, so it is copied into
  // a string at once.
  while (sqlite3_step(st) == SQLITE_ROW)
    names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(names, (std::vector<std::string>{"kv", "outbox", "outbox_pirep",
                                             "sqlite_autoindex_kv_1", "sqlite_sequence"}));
}

TEST(Startup, MinimizedOnlyForTheExactArgument) {
  // The argument may stand anywhere but must match completely; another letter case, a leading
  // blank or a suffix makes it a different argument.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"prog"}, false},
      {{"prog", "--minimized"}, true},
      {{"prog", "x", "--minimized", "y"}, true},
      {{"--minimized"}, true},  // the program path counts too
      {{"prog", "--Minimized"}, false},
      {{"prog", "--minimized=1"}, false},
      {{"prog", " --minimized"}, false},
      {{"prog", "--minimizedx"}, false},
  };
  for (const auto& [args, minimized] : cases) EXPECT_EQ(started_minimized(args), minimized);

  // Compared with a normal start, only the window line is missing.
  StartedApp app({"--minimized"});
  auto k = kinds(app.lines());
  EXPECT_EQ(k, (std::vector<std::string>{"event:sim", "tray:No active flight"}));
}

TEST(Startup, LaunchUrlReachesTheSignInAfterTheTasksAndRaisesTheWindow) {
  StartedApp app({"--minimized", "tarnel-acars://auth/callback?code=a&state=b"});
  // The callback is completed by a task; wait (really, briefly) for its event.
  std::vector<json::Value> lines;
  std::vector<std::string> k;
  // The deadline turns a lost event into a failed check and not an endless wait. A steady clock is
  // not affected when the system time is changed.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both lists are refreshed in the same pass, so a position found in `k` is valid in `lines`
  // after the loop.
  do {
    lines = app.lines();
    k = kinds(lines);
    if (std::count(k.begin(), k.end(), "event:auth-changed") > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < give_up);
  // Shown by the callback handling although "--minimized" was given; no
  // sign-in was started by this process, and the task says so.
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[0], "event:sim");
  EXPECT_EQ(k[1], "window");
  // The callback task runs beside the rest of start-up, so the tray line and the auth-changed
  // event may come in either order. Only the first two positions are fixed.
  EXPECT_EQ(std::count(k.begin(), k.end(), "tray:No active flight"), 1);
  auto auth = std::find(k.begin(), k.end(), "event:auth-changed");
  ASSERT_NE(auth, k.end());
  EXPECT_EQ(
      lines[auth - k.begin()]["payload"].dump(),
      R"({"signedIn":false,"error":"This sign-in link has expired or was not started here. Try signing in again."})");
}

TEST(Startup, DataDirectoryThatCannotBeCreatedStopsStartUp) {
  test::TempDir dir;
  // A regular file stands where a parent folder is needed, so no directory can be created below
  // it.
  std::ofstream(dir.path() / "file") << "x";
  StartedApp app({}, test::quiet_factories(), dir.path() / "config", dir.path() / "file" / "data");
  EXPECT_FALSE(app.state);
  EXPECT_FALSE(app.setup.error.empty());
  EXPECT_TRUE(app.lines().empty());  // nothing was shown or sent
}

TEST(Startup, HttpClientThatCannotBeBuiltStopsStartUpBeforeTheDatabase) {
  ServiceFactories f = test::quiet_factories();
  // An empty optional is how this factory reports that no client could be built.
  f.http_client = [] { return std::optional<HttpClient>(); };
  StartedApp app({}, f);
  EXPECT_FALSE(app.state);
  EXPECT_EQ(app.setup.error, "http client");
  // The missing data folder shows the order of the steps: the client is built before anything is
  // created for the database.
  EXPECT_FALSE(std::filesystem::exists(app.data_dir));
  EXPECT_TRUE(app.lines().empty());
}

class BrokenPaths final : public PathResolver {
 public:
  // Only this folder fails while the other resolves, so the error text can be traced to this call.
  ResolvedPath config_dir() override { return {std::nullopt, "no config dir"}; }
  ResolvedPath data_dir() override { return {std::filesystem::path("/tmp"), {}}; }
};

TEST(Startup, UnresolvedDirectoryStopsStartUpWithTheResolversError) {
  StartedApp app;
  // Swapping a part in this copy leaves the running app's own shell as it was.
  Shell shell = app.shell;
  shell.paths = std::make_shared<BrokenPaths>();
  SetupResult r = setup_state(shell, test::quiet_factories());
  EXPECT_FALSE(r.state);
  EXPECT_EQ(r.error, "no config dir");
}

class NoTray final : public TrayHost {
 public:
  // A null item together with an error text reports the failure, and start-up hands that text on
  // unchanged.
  TrayBuild build_tray(const TraySpec&) override { return {nullptr, "no status area"}; }
  bool set_tooltip(const std::string&, const std::string&) override { return false; }
  void watch_host(std::function<void(bool)>) override {}
};

TEST(Startup, TrayFailureStopsStartUp) {
  StartedApp app;
  Shell shell = app.shell;
  shell.tray = std::make_shared<NoTray>();
  SetupResult r = setup_state(shell, test::quiet_factories());
  EXPECT_FALSE(r.state);
  EXPECT_EQ(r.error, "no status area");
}

TEST(Startup, BrokenStoredFlightIsSetAsideAndKept) {
  // Three ways for a row to be unreadable: text that is not JSON, a ctx without its fields, and a
  // filled row in which the ctx key appears twice.
  const char* rows[] = {
      "{broken", R"({"ctx":{}})",
      R"({"ctx":{"pirepId":"P","callsign":"C"},"ctx":{},"tracker":{"phase":"CRUISE"},"inbox":[],"pendingAcks":[],"lastPositionMs":0,"lastPersistMs":0})"};
  for (const char* row : rows) {
    test::TempDir dir;
    auto db = dir.path() / "data" / "acars.db";
    test::seed_kv(db, "active_flight", row);
    {
      // The inner scope ends the app before the rows are read back from the database.
      StartedApp app({}, test::quiet_factories(), dir.path() / "config", dir.path() / "data");
      ASSERT_TRUE(app.state) << app.setup.error;
      EXPECT_TRUE(app.call("get_flight").value.is_null()) << row;
    }
    // The row is moved and not deleted: the same text must be found under the second key, while
    // the first is free, so the next start does not meet it again.
    EXPECT_EQ(test::read_kv(db, "active_flight"), std::nullopt);
    EXPECT_EQ(test::read_kv(db, "active_flight_unreadable"), row);
  }
}

TEST(Startup, StoredFlightShowsInTheStatusLineAtOnce) {
  test::TempDir dir;
  // 35050 ft is 350.5 hundreds, and the half rounds up to FL351. The flight is seeded first, so
  // the very first tray line already shows it.
  test::seed_kv(
      dir.path() / "data" / "acars.db", "active_flight",
      test::stored_flight_json("ABC123", "CRUISE", R"({"pressAltFt":35050,"onGround":false})"));
  StartedApp app({"--minimized"}, test::quiet_factories(), dir.path() / "config",
                 dir.path() / "data");
  ASSERT_TRUE(app.state);
  EXPECT_EQ(kinds(app.lines()),
            (std::vector<std::string>{"event:sim", "tray:ABC123 \u00b7 Cruise FL351"}));
}

// A flight service that, like a sender or hub task woken by a reloaded
// flight, reports a flight change from another thread while start-up is
// still running on the main thread, and waits for that report to finish.
class NotifyDuringStartup final : public FlightService {
 public:
  explicit NotifyDuringStartup(std::shared_ptr<FlightService> inner) : inner_(std::move(inner)) {}
  bool flight_active() override { return inner_->flight_active(); }
  std::optional<FlightView> flight_view() override { return inner_->flight_view(); }
  std::optional<CrewBanner> current_presence() override { return inner_->current_presence(); }
  DepartureCheck check_departure(const std::optional<SimSnapshot>& s,
                                 const std::string& d) override {
    return inner_->check_departure(s, d);
  }
  void record_sample(const SimState& s) override { inner_->record_sample(s); }
  void log_sim_link(bool c, std::string_view l) override { inner_->log_sim_link(c, l); }
  void notify_flight() override { inner_->notify_flight(); }
  void update_presence(const SimState& s, const std::string& i) override {
    inner_->update_presence(s, i);
  }
  std::optional<StatusLineFlight> status_line_flight() override {
    return inner_->status_line_flight();
  }
  // Kept here so that the worker calls exactly what start-up registered. It has to be set before
  // start_outbox_sender(), which dereferences it without a check.
  void set_flight_listener(std::shared_ptr<const FlightListener> l) override { listener_ = l; }
  void set_crew_listener(std::shared_ptr<const CrewBannerListener> l) override {
    inner_->set_crew_listener(l);
  }
  // Start-up waits here until the worker has finished. If the listener in turn waited for the main
  // thread, or for a lock held during start-up, neither side could go on.
  void start_outbox_sender() override {
    std::thread worker([this] {
      for (int i = 0; i < 50; ++i) (*listener_)(flight_view());
    });
    worker.join();  // the main loop is not running yet
  }
  void start_netfeed() override {}
  std::optional<std::string> check_start_request(const json::Value& r) override {
    return inner_->check_start_request(r);
  }
  void start_flight(json::Value r, Responder d) override { inner_->start_flight(r, d); }
  void file_flight(std::optional<std::string> n, std::optional<std::string> c,
                   Responder d) override {
    inner_->file_flight(n, c, d);
  }
  void cancel_flight(Responder d) override { inner_->cancel_flight(d); }

 private:
  std::shared_ptr<FlightService> inner_;
  std::shared_ptr<const FlightListener> listener_;
};

TEST(Startup, FlightChangesFromAnotherThreadDuringStartUpDoNotHang) {
  test::TempDir dir;
  test::seed_kv(
      dir.path() / "data" / "acars.db", "active_flight",
      test::stored_flight_json("TN42", "TAXI_OUT", R"({"pressAltFt":120,"onGround":true})"));
  ServiceFactories f = test::quiet_factories();
  auto standin = f.flight;
  // The wrapper goes in through the factory, so it is start-up itself that registers the listener
  // and starts the sender.
  f.flight = [standin](const ServiceContext& c, const std::filesystem::path& db,
                       std::shared_ptr<ApiClient> api) {
    OpenedFlightService o = standin(c, db, std::move(api));
    o.service = std::make_shared<NotifyDuringStartup>(o.service);
    return o;
  };
  // A deadlock would show as a constructor that does not return, so this line would hang and no
  // check would fail.
  StartedApp app({"--minimized"}, f, dir.path() / "config", dir.path() / "data");
  ASSERT_TRUE(app.state);
  auto k = kinds(app.lines());
  // Fifty flight events in order, and the tray text applied once: the
  // queued change always shows the latest text.
  EXPECT_EQ(std::count(k.begin(), k.end(), "event:flight"), 50);
  // The middle dot separates callsign and phase. No flight level follows because the stored sample
  // is on the ground.
  EXPECT_EQ(std::count(k.begin(), k.end(), "tray:TN42 \u00b7 Taxi out"), 1);
}

// The status-bar menu's handler as start-up gives it to the shell.
class RecordingTray final : public TrayHost {
 public:
  // Keeps the whole spec, so a test can call on_menu_event() as a click in the menu would.
  TrayBuild build_tray(const TraySpec& s) override {
    spec = s;
    return {std::make_shared<Item>(), {}};
  }
  bool set_tooltip(const std::string& id, const std::string& text) override {
    // Id and text are joined with an equals sign, so one comparison covers both.
    tooltips.push_back(id + "=" + text);
    return true;
  }
  void watch_host(std::function<void(bool)> on_change) override {
    host_listeners.push_back(std::move(on_change));
  }
  // Plays the desktop's report on whether a tray host shows the item, calling each registered
  // listener on the caller's thread.
  void report_host(bool shown) {
    for (auto& listener : host_listeners) listener(shown);
  }
  struct Item final : TrayMenuItem {
    bool set_label(const std::string&) override { return true; }
  };
  TraySpec spec;
  std::vector<std::string> tooltips;
  std::vector<std::function<void(bool)>> host_listeners;
};

TEST(Tray, StartedMinimizedStaysHiddenOnlyWhereATrayHostShowsTheItem) {
  // The first answer about the host decides; later changes do not move the window.
  for (bool shown : {true, false}) {
    // This app provides the shell and records the lines. Started minimized, it writes no window
    // line of its own, so the count begins at zero.
    StartedApp app({"--minimized"});
    Shell shell = app.shell;
    auto tray = std::make_shared<RecordingTray>();
    shell.tray = tray;
    SetupResult r = setup_state(shell, test::quiet_factories());
    ASSERT_TRUE(r.state);
    // Fetches the lines again at each call, because the count is compared before and after the
    // host reports.
    auto windows = [&] {
      auto k = kinds(app.lines());
      return std::count(k.begin(), k.end(), "window");
    };
    // The window stays hidden while it is still unknown whether a host exists.
    EXPECT_EQ(windows(), 0) << shown;
    tray->report_host(shown);
    // The opposite report follows at once. After true and then false the count must still be 0;
    // after false and then true it must be 1, not 2.
    tray->report_host(!shown);
    EXPECT_EQ(windows(), shown ? 0 : 1) << shown;
    // The icon handed to the shell carries its symbolic form for template use.
    EXPECT_TRUE(tray->spec.icon_is_template);
    EXPECT_NE(tray->spec.icon_symbolic_svg.find("<svg"), std::string::npos);
  }
}

TEST(Tray, MenuAndQuitRules) {
  StartedApp app;
  Shell shell = app.shell;
  auto tray = std::make_shared<RecordingTray>();
  shell.tray = tray;
  SetupResult r = setup_state(shell, test::quiet_factories());
  ASSERT_TRUE(r.state);
  ASSERT_EQ(tray->spec.menu.size(), 4u);
  EXPECT_EQ(tray->spec.id, "main");
  EXPECT_EQ(tray->spec.tooltip, "Tarnel DIDAD");
  EXPECT_EQ(tray->spec.menu[0].label, "Open Tarnel DIDAD");
  EXPECT_EQ(tray->spec.menu[1].id, "status");
  // The status entry only displays text, so it cannot be chosen.
  EXPECT_FALSE(tray->spec.menu[1].enabled);
  EXPECT_TRUE(tray->spec.menu[2].separator);
  EXPECT_EQ(tray->spec.menu[3].id, "quit");
  // In a PNG the width fills bytes 16 to 19 and the height bytes 20 to 23, highest byte first, so
  // the last byte of each holds the 64. More than 24 bytes are required first to keep these reads
  // in range.
  const auto& png = tray->spec.icon_png;
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(png[19], 64);  // width
  EXPECT_EQ(png[23], 64);  // height
  // The tooltip is updated by work queued on the main loop, so the queue has to be emptied before
  // the last text is read.
  app.loop->drain();
  EXPECT_EQ(tray->tooltips.back(), "main=Tarnel DIDAD \u00b7 No active flight");
  // No flight: "quit" ends the program with status 0.
  tray->spec.on_menu_event("status");
  tray->spec.on_menu_event("quit");
  // Quit was requested before run() is entered. The request has to be remembered, or this call
  // would not return.
  EXPECT_EQ(app.loop->run(), 0);
}

TEST(Tray, QuitDuringAFlightAsksThePage) {
  test::TempDir dir;
  test::seed_kv(dir.path() / "data" / "acars.db", "active_flight", test::stored_flight_json());
  StartedApp app({"--minimized"}, test::quiet_factories(), dir.path() / "config",
                 dir.path() / "data");
  Shell shell = app.shell;
  auto tray = std::make_shared<RecordingTray>();
  shell.tray = tray;
  // The copied shell still has the same folders, so this second set-up loads the same stored
  // flight, and that flight is what turns quit into a question.
  SetupResult r = setup_state(shell, test::quiet_factories());
  ASSERT_TRUE(r.state);
  app.lines();
  auto before = app.lines().size();
  tray->spec.on_menu_event("quit");
  // Background tasks (simulator status, update check, tray line) may emit in
  // between; only the window and quit traffic is checked, in order.
  auto all = app.lines();
  std::vector<std::string> lines;
  for (std::size_t i = before; i < all.size(); ++i) {
    // kinds() takes a list, so the single line is wrapped and the first result used.
    const std::string kind = kinds({all[i]})[0];
    // Of the events only confirm-quit is kept, and tray lines are dropped. Any other line stays
    // in, so an unexpected one would fail the comparison.
    if (kind == "event:confirm-quit" ||
        (kind.rfind("event:", 0) != 0 && kind.rfind("tray:", 0) != 0))
      lines.push_back(all[i].dump());
  }
  // The window has to be shown before the question is sent, or a hidden page would be asked.
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"window":"shown"})",
                                             R"({"event":"confirm-quit","payload":null})"}));
}

TEST(Events, NamesAndPayloadsThatCannotBeSentAreDropped) {
  // Letters, digits, hyphen, slash, colon and underscore are accepted. An empty name, a blank, a
  // dot, a letter outside ASCII or a line break is not.
  for (const char* ok : {"sim", "crew-session", "a/b:c_d", "X1"})
    EXPECT_TRUE(EventEmitter::valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a.b", "é", "a\n"})
    EXPECT_FALSE(EventEmitter::valid_event_name(bad)) << bad;
  StartedApp app;
  app.lines();
  auto before = app.lines().size();
  EXPECT_FALSE(app.state->events->emit("bad name", json::Value(1)));
  // The lone byte 0xff is not UTF-8 and cannot be written as JSON; emit() answers false and sends
  // nothing.
  EXPECT_FALSE(app.state->events->emit("flight", json::Value(std::string("\xff"))));
  EXPECT_TRUE(app.state->events->emit("flight", std::nullopt));
  auto lines = app.lines();
  // Three calls add one line, and the absent payload of the accepted one is written as null.
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back().dump(), R"({"event":"flight","payload":null})");
}

TEST(StatusLine, Texts) {
  auto flight = [](std::string callsign, bool sample, double alt, bool ground) {
    return std::optional<StatusLineFlight>(
        StatusLineFlight{callsign, "Cruise", sample, alt, ground});
  };
  // The altitude is divided by 100, rounded with halves going up and padded to three digits: 35049
  // gives 350, 35050 gives 351, 40 gives 000 and 50 gives 001. Negative values and NaN become 000,
  // and a value too large for a signed 64-bit integer stops at its maximum. On the ground or
  // without a sample the level is left out, while an empty callsign still keeps the separator.
  const std::pair<std::optional<StatusLineFlight>, std::string> cases[] = {
      {std::nullopt, "No active flight"},
      {flight("ABC123", true, 35049, false), "ABC123 \u00b7 Cruise FL350"},
      {flight("ABC123", true, 35050, false), "ABC123 \u00b7 Cruise FL351"},
      {flight("ABC123", true, 35050, true), "ABC123 \u00b7 Cruise"},
      {flight("ABC123", false, 0, false), "ABC123 \u00b7 Cruise"},
      {flight("ABC123", true, 40, false), "ABC123 \u00b7 Cruise FL000"},
      {flight("ABC123", true, 50, false), "ABC123 \u00b7 Cruise FL001"},
      {flight("ABC123", true, 500, false), "ABC123 \u00b7 Cruise FL005"},
      {flight("ABC123", true, -300, false), "ABC123 \u00b7 Cruise FL000"},
      {flight("ABC123", true, 99950, false), "ABC123 \u00b7 Cruise FL1000"},
      {flight("ABC123", true, std::nan(""), false), "ABC123 \u00b7 Cruise FL000"},
      {flight("ABC123", true, 1e300, false), "ABC123 \u00b7 Cruise FL9223372036854775807"},
      {flight("", true, 35000, false), " \u00b7 Cruise FL350"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(compose_status_line(f), text);
}

}  // namespace
}  // namespace tarnel
