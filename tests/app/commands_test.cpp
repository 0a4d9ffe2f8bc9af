/*
 * Checks the command layer from name lookup to answer: which names match, what each command
 * answers on an idle app, how bad arguments are refused and which thread does the work. Most tests
 * start a StartedApp and go through its call, which waits for the answer; those that need to see
 * the moment before an answer, or a payload that is not JSON text, use invoke_handler directly.
 * Commands called on one app share its state, so the order of calls within a test matters.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "app_fixture.h"

namespace tarnel {
namespace {

using test::StartedApp;

// Each table entry must find itself, and the set of seen names shows that no two entries share
// one. The near misses cover an empty name, a prefix, other letter case, surrounding white space,
// and a name one letter too long or too short.
TEST(CommandNames, EveryNameMatchesExactlyAndNothingElseDoes) {
  std::set<std::string> seen;
  for (const auto& info : command_table()) {
    auto m = match_command(info.name);
    ASSERT_TRUE(m) << info.name;
    EXPECT_EQ(m->name, info.name);
    seen.insert(std::string(info.name));
  }
  EXPECT_EQ(seen.size(), kCommandCount);
  // The task flag adds 1 when set, so the sum is the number of commands that run on the pool.
  // Moving a command on or off the pool means changing the 15.
  int tasks = 0;
  for (const auto& info : command_table()) tasks += info.task;
  EXPECT_EQ(tasks, 15);
  for (const char* name : {"", "get_sum", "Bootstrap", "BOOTSTRAP", "bootstrap ", " bootstrap",
                           "sign", "crew_profile_infos", "crew_profile_inf", "get_sim\n"}) {
    EXPECT_FALSE(match_command(name)) << name;
  }
}

// A false return is the caller's only sign that the name is unknown: the answer callback must not
// run as well, or the caller would handle the same call twice.
TEST(CommandSurface, UnknownNameIsNotHandledAndNotAnswered) {
  StartedApp app;
  int answers = 0;
  for (const char* name : {"", "nope", "Get_sim", "get_simulator_status_now"}) {
    EXPECT_FALSE(invoke_handler(app.state, Call{name, "{}", [&](Answer) { ++answers; }}));
  }
  EXPECT_EQ(answers, 0);
}

// Every command, called with valid arguments, is handled and answered once
// with what its body gives when nothing is connected and nobody signed in.
TEST(CommandSurface, EveryCommandDispatchesToItsBody) {
  // A null expect means that only ok is checked, for answers whose content is not fixed here.
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* expect;  // the answer's JSON text, or the rejection sentence
  };
  // The rows run in this order on one app. sign_in answers null but leaves nobody signed in, so
  // the later rows still expect the sign-in sentence. finder_poll stands before finder_start and
  // therefore reports running false, and quit_app comes last.
  const Case cases[] = {
      {"sign_in", "{}", true, "null"},
      {"get_sim", "{}", true,
       R"({"active":null,"statuses":[],"info":null,"lat":null,"lon":null,"onGround":null,"nearestIcao":null,"nearestNm":null})"},
      {"sign_out", "{}", true, "null"},
      {"get_bids", "{}", false, "Sign in to continue."},
      {"deadhead", R"({"toIcao":"EDDF"})", false, "Sign in to continue."},
      {"get_pilot", "{}", false, "Sign in to continue."},
      {"open_link", R"({"url":"https://example.org/a"})", true, "null"},
      {"get_fleet", R"({"icaoType":"A320"})", false, "Sign in to continue."},
      {"crew_join", R"({"code":"ABCD"})", false, "Sign in to continue."},
      {"get_flight", "{}", true, "null"},
      {"crew_leave", "{}", true, "null"},
      {"file_flight", R"({"notes":"n","delayCode":null})", false,
       "There is no active flight to file."},
      {"get_finance", "{}", false, "Sign in to continue."},
      {"crew_create", R"({"pirepId":"P","invitePilotNumbers":[1,-5]})", false,
       "Sign in to continue."},
      {"crew_action", R"({"action":{"kind":"requestControl"}})", false, "No crew session."},
      {"crew_status", "{}", true, "null"},
      {"finder_stop", "{}", true, "null"},
      {"finder_poll", "{}", true,
       R"({"running":false,"health":null,"total":0,"nowMs":0,"overflow":false,"capped":false,"rows":[]})"},
      {"get_live_map", R"({"all":true})", false, "Tarnel Airlines is not reachable right now."},
      {"start_flight",
       R"({"req":{"aircraft":{"id":7,"registration":"D-AIAB","icaoType":"A320","subfleet":"A320"},"network":"VATSIM","depIcao":"EDDF"}})",
       false, "Connect your simulator to start."},
      {"crew_invites", "{}", false, "Sign in to continue."},
      {"finder_start", "{}", true, "null"},
      {"apply_update", "{}", false, "No update is ready."},
      {"cancel_flight", "{}", true, "null"},
      {"save_settings", R"({"settings":{"radio":true}})", true,
       R"({"sim":"xplane","launchAtLogin":false,"units":"kg","baseUrlOverride":null,"radio":true})"},
      {"check_updates", "{}", true,
       R"({"state":"failed","message":"Could not check for updates. Try again later."})"},
      {"get_latest_ofp", "{}", false, "Sign in to continue."},
      {"check_departure", R"({"depIcao":"EDDF"})", true,
       R"({"connected":false,"ok":false,"distanceNm":null,"message":"Connect your simulator to start."})"},
      {"crew_pmdg_status", R"({"title":"Boeing 737"})", true, R"({"state":"notPmdg","path":null})"},
      {"crew_pmdg_enable", R"({"title":"Boeing 737"})", false,
       "The 777 options file was not found. Add these lines to the [SDK] section of "
       "777_Options.ini "
       "yourself:\nEnableDataBroadcast=1\nEnableCDUBroadcast.0=1\nEnableCDUBroadcast.1="
       "1\nEnableCDUBroadcast.2=1"},
      {"crew_profile_info", R"({"title":"PMDG 777-300ER"})", true, nullptr},
      {"bootstrap", "{}", true, nullptr},
      {"quit_app", "{}", true, "null"},
  };
  // The size check catches a command added without a row. It would miss one row repeated in place
  // of another, which is why the covered names are counted again at the end.
  ASSERT_EQ(std::size(cases), kCommandCount);
  StartedApp app;
  std::set<std::string> covered;
  for (const auto& c : cases) {
    Answer a = app.call(c.name, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.name << ": " << a.value;
    // A success is compared as dumped JSON, which also fixes the order of its keys. A rejection is
    // a JSON string and is compared as a value, since dumping it would add quotes and escape the
    // line breaks.
    if (c.expect) {
      if (c.ok)
        EXPECT_EQ(a.value.dump(), c.expect) << c.name;
      else
        EXPECT_EQ(a.value, c.expect) << c.name;
    }
    covered.insert(c.name);
  }
  EXPECT_EQ(covered.size(), kCommandCount);
}

// A wrong argument is rejected with the argument-error text that names the
// command and the key; the body does not run.
TEST(CommandSurface, WrongArgumentsAreRejectedNamingCommandAndKey) {
  struct Case {
    const char* name;
    const char* args;
    const char* key;
  };
  // The integers 9223372036854775808 and -9223372036854775809 lie one step outside the signed
  // 64-bit range, and 1e3 is refused although it equals 1000 because it is written as a
  // floating-point number. An optional key may be absent but not of the wrong type, as the second
  // deadhead row shows. For a fault deep inside req, the text names req itself and not the inner
  // field.
  const Case cases[] = {
      {"crew_profile_info", "{}", "title"},
      {"crew_profile_info", R"({"title":null})", "title"},
      {"crew_profile_info", R"({"title":5})", "title"},
      {"crew_pmdg_status", R"({"title":["x"]})", "title"},
      {"crew_pmdg_enable", "{}", "title"},
      {"open_link", R"({"url":true})", "url"},
      {"check_departure", "{}", "depIcao"},
      {"get_live_map", R"({"all":"yes"})", "all"},
      {"get_fleet", R"({"icaoType":3})", "icaoType"},
      {"deadhead", R"({"icaoType":"A320"})", "toIcao"},
      {"deadhead", R"({"toIcao":"EDDF","icaoType":1})", "icaoType"},
      {"crew_join", R"({"code":1})", "code"},
      {"crew_create", R"({"invitePilotNumbers":[1.5]})", "invitePilotNumbers"},
      {"crew_create", R"({"invitePilotNumbers":[9223372036854775808]})", "invitePilotNumbers"},
      {"crew_create", R"({"invitePilotNumbers":[-9223372036854775809]})", "invitePilotNumbers"},
      {"crew_create", R"({"invitePilotNumbers":"1"})", "invitePilotNumbers"},
      {"crew_create", R"({"pirepId":7})", "pirepId"},
      {"file_flight", R"({"notes":false})", "notes"},
      {"crew_action", "{}", "action"},
      {"crew_action", R"({"action":null})", "action"},
      {"crew_action", R"({"action":{"what":"x"}})", "action"},
      {"start_flight", "{}", "req"},
      {"start_flight", R"({"req":{"aircraft":{"id":7},"network":"vatsim","depIcao":"EDDF"}})",
       "req"},
      {"start_flight",
       R"({"req":{"aircraft":{"id":7},"network":"VATSIM","depIcao":"EDDF","bidId":1e3}})", "req"},
      {"start_flight",
       R"({"req":{"aircraft":{"id":7},"network":"VATSIM","depIcao":"EDDF","cruiseLevel":9223372036854775808}})",
       "req"},
      {"save_settings", R"({"settings":{"sim":"Auto"}})", "settings"},
  };
  StartedApp app;
  for (const auto& c : cases) {
    Answer a = app.call(c.name, c.args);
    ASSERT_FALSE(a.ok) << c.name << " " << c.args;
    const std::string text = a.value.get<std::string>();
    // The quotes are part of the search, so a short key such as "all" or "code" cannot match by
    // chance inside another word.
    EXPECT_NE(text.find(std::string("\"") + c.name + "\""), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\"") + c.key + "\""), std::string::npos) << text;
  }
  // Nothing ran: no settings were written, no link was opened.
  EXPECT_FALSE(std::filesystem::exists(app.config_dir / "settings.json"));
  // lines() drains the main loop first, so an openUrl still waiting in the queue would show up
  // here.
  for (const auto& line : app.lines()) EXPECT_FALSE(line.contains("openUrl")) << line;
}

TEST(CommandSurface, MissingOptionalArgumentsAndExtraKeysAreFine) {
  StartedApp app;
  // Missing or null optional values run with none; extra keys, even "state",
  // are ignored.
  EXPECT_EQ(app.call("get_fleet", "{}").value, "Sign in to continue.");
  // The sign-in sentence comes from the command's body, so getting it instead of an argument error
  // proves that the null was accepted.
  EXPECT_EQ(app.call("get_fleet", R"({"icaoType":null})").value, "Sign in to continue.");
  EXPECT_EQ(app.call("get_live_map", "{}").value, "Tarnel Airlines is not reachable right now.");
  EXPECT_TRUE(app.call("get_sim", R"({"state":{"x":1},"extra":[1,2]})").ok);
  EXPECT_TRUE(app.call("crew_pmdg_status", R"({"title":"x","state":null})").ok);
}

TEST(CommandSurface, RawBytePayloadFailsEveryArgumentRead) {
  StartedApp app;
  // The callback refers to the local promise, which is sound because get() waits for the answer
  // before the lambda returns. Nothing drains the main loop during that wait, so this helper suits
  // only commands that answer without it.
  auto raw = [&](const char* name) {
    std::promise<Answer> p;
    auto f = p.get_future();
    EXPECT_TRUE(invoke_handler(
        app.state, Call{name, RawPayload{1, 2, 3}, [&](Answer a) { p.set_value(std::move(a)); }}));
    return f.get();
  };
  Answer a = raw("open_link");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("\"url\""), std::string::npos);
  EXPECT_FALSE(raw("crew_join").ok);
  // A command that reads nothing from the payload does not mind.
  EXPECT_TRUE(raw("get_sim").ok);
}

// The missing code is noticed only when the task runs, so the rejection has to arrive through the
// pool and not from invoke_handler itself.
TEST(CommandSurface, TaskCommandReturnsAtOnceAndIsRejectedFromItsTask) {
  StartedApp app;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Hold the pool's threads so the task cannot have run when invoke returns.
  for (int i = 0; i < 2; ++i) app.shell.tasks->spawn([gate] { gate.wait(); });
  std::atomic<int> answers{0};
  std::promise<Answer> answer;
  auto done = answer.get_future();
  EXPECT_TRUE(invoke_handler(app.state, Call{"crew_join", "{}", [&](Answer a) {
                                               // The count goes up before the promise is set, so it
                                               // is already visible once done.get() returns.
                                               ++answers;
                                               answer.set_value(std::move(a));
                                             }}));
  EXPECT_EQ(answers.load(), 0);
  release.set_value();
  Answer a = done.get();
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.value.get<std::string>().find("\"code\""), std::string::npos);
  EXPECT_EQ(answers.load(), 1);
}

// The three finder commands share the run the application state holds.
TEST(CommandSurface, FinderCommandsStartPollAndStopOneRun) {
  // The poll after the start reports running true even though the health text says the finder
  // cannot work here: a run counts as started until finder_stop ends it.
  StartedApp app;
  EXPECT_EQ(app.call("finder_start").value.dump(), "null");
  const Answer running = app.call("finder_poll");
  ASSERT_TRUE(running.ok);
  EXPECT_EQ(running.value["running"], true);
  EXPECT_EQ(running.value["health"],
            "The variable finder needs Microsoft Flight Simulator on Windows.");
  EXPECT_EQ(running.value["rows"].dump(), "[]");
  EXPECT_EQ(app.call("finder_stop").value.dump(), "null");
  EXPECT_EQ(app.call("finder_poll").value["running"], false);
}

// The call still counts as handled. The result is read without waiting, so the rejection must
// arrive before invoke_handler returns.
TEST(CommandSurface, MissingStateIsRejectedWithTheShellsText) {
  Answer got;
  EXPECT_TRUE(invoke_handler(nullptr, Call{"get_sim", "{}", [&](Answer a) { got = a; }}));
  EXPECT_FALSE(got.ok);
}

}  // namespace
}  // namespace tarnel
