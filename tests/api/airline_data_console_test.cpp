// The airline-data commands end to end: the console (the program's start-up
// without a window) against the stand-in airline, signed in through a
// refresh token in a private Secret Service. Answers are compared with the
// golden files, keys in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../app/app_fixture.h"
#include "../app/console_process.h"
#include "airline/airline.h"
#include "airline/airline_data_routes.h"
#include "airline/client_updates.h"
#include "auth/keychain.h"
#include "base/json.h"

namespace tarnel {
namespace {

using standin::Reply;

// Binary mode hands the parser the bytes as they stand in the file. A file that cannot be opened
// throws nothing here: the text just stays empty, and the empty text goes to the parser.
json::Value golden(const std::string& name) {
  std::ifstream in(std::string(TARNEL_API_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// GoogleTest builds a new fixture object for each test, so the directory, the airline, its queued
// replies and the collected events carry nothing over from one test to the next.
class AirlineDataConsole : public ::testing::Test {
 protected:
  // The order matters: the routes are added before the airline starts, and the base URL is read
  // only once it is running. The settings file and the refresh token must both be in place before
  // a test launches the console.
  void SetUp() override {
    routes = standin::add_airline_data_routes(airline);
    airline.start();
    // The stream is a temporary that dies at the end of the statement, which flushes and closes
    // the file before any console reads it.
    std::ofstream(dir.path() / "settings.json")
        << R"({"baseUrlOverride":")" << airline.base_url() << "\"}\n";
    // The entry's name ends in the host alone, without a port. ASSERT in SetUp is fatal, so a
    // keychain that cannot be written stops the test before its body runs.
    ASSERT_TRUE(make_secret_service_keychain()->write("refresh-token@127.0.0.1",
                                                      airline.issue_refresh_token()));
  }

  // Runs the console with one command per line; answers by their "id".
  std::map<int, json::Value> run(const std::vector<std::string>& commands) {
    // Runs one console process from start to exit. It blocks until the process has ended, so a
    // test must queue its replies and seed its data before the call.
    const auto input = dir.path() / "input.txt";
    {
      // The inner block closes this stream, so the whole input is on disk before the shell
      // redirects it.
      std::ofstream in(input);
      int id = 0;
      for (const std::string& c : commands) {
        json::Value line = json::parse(c);
        // Ids count from 1 and replace any id the command already had, so the answer to
        // commands[0] is found under 1.
        line["id"] = ++id;
        in << json::dump(line) << "\n";
      }
    }
    // Single quotes keep the shell from splitting paths that contain spaces. Standard input is a
    // file, so the console meets end of input right after the last command.
    const std::string cmd = std::string(TARNEL_CONSOLE_PATH) + " --config-dir '" +
                            dir.path().string() + "' --data-dir '" + dir.path().string() +
                            "' --minimized < '" + input.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // pclose waits for the process and returns its wait status. Zero means a normal exit with code
    // 0; otherwise the collected output is printed with the failure.
    EXPECT_EQ(::pclose(p), 0) << text;
    std::map<int, json::Value> answers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // No line is skipped, so whatever the console prints to standard output has to be JSON.
      json::Value v = json::parse(line);
      // Keyed by id, the answers may arrive in any order. Should an id be answered twice, the
      // later line wins.
      if (v.contains("answer") && v.contains("id")) answers[v["id"].get<int>()] = v;
      if (v.contains("event")) events.push_back(v);
    }
    return answers;
  }

  // Members are destroyed in reverse order, so the directory goes last, after the airline has
  // gone.
  test::TempDir dir;
  standin::StandinAirline airline;
  standin::AirlineDataRoutes routes;
  // Filled by run() as a side effect and never cleared, so a second run in the same test would add
  // to it.
  std::vector<json::Value> events;
};

TEST_F(AirlineDataConsole, CommandsAnswerTheGoldenJson) {
  struct Case {
    std::string command;
    std::string golden;
  };
  // The first two fleet cases share one golden file: an icaoType of null must behave like no
  // argument at all. The deadhead codes carry lower case, plain spaces and a no-break space, so
  // the command also has to tidy its input.
  const std::vector<Case> cases = {
      {R"({"cmd":"get_pilot"})", "get_pilot.json"},
      {R"({"cmd":"get_fleet"})", "get_fleet.json"},
      {R"({"cmd":"get_fleet","args":{"icaoType":null}})", "get_fleet.json"},
      {R"({"cmd":"get_fleet","args":{"icaoType":"B738"}})", "get_fleet_b738.json"},
      {R"({"cmd":"get_bids"})", "get_bids.json"},
      {R"({"cmd":"get_latest_ofp"})", "get_latest_ofp.json"},
      {R"({"cmd":"get_live_map","args":{"all":true}})", "get_live_map_all.json"},
      {R"({"cmd":"get_live_map"})", "get_live_map.json"},
      {R"({"cmd":"get_finance"})", "get_finance.json"},
      {R"({"cmd":"deadhead","args":{"toIcao":" enbr ","icaoType":" dh8d\u00a0"}})",
       "deadhead.json"},
  };
  std::vector<std::string> commands;
  for (const Case& c : cases) commands.push_back(c.command);
  std::map<int, json::Value> answers = run(commands);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    // Case i was sent with id i + 1. For an id without an answer, operator[] puts in a default
    // Value.
    const json::Value& a = answers[static_cast<int>(i + 1)];
    ASSERT_EQ(a["ok"], true) << json::dump(a);
    EXPECT_EQ(a["value"], golden(cases[i].golden));  // ordered: key order counts
  }
}

// One run covers all the failures. The replies wait in separate queues for each route, so the
// order in which they are queued here need not match the order of the commands.
TEST_F(AirlineDataConsole, FailuresAnswerTheirSentences) {
  const std::string unexpected = "Unexpected response from Tarnel Airlines.";
  routes.me.enqueue(Reply::json(426, R"({"error":"Update to keep flying."})"));
  // The status is a success but the body is an object, not a list of bids, which must give the
  // general sentence about an unexpected response.
  routes.bids.enqueue(Reply::json(200, "{}"));
  routes.fleet.enqueue(Reply::empty(404));
  // The same 404 that is an error for the fleet means "no flight plan yet" here: the command
  // succeeds with a null value.
  routes.ofp.enqueue(Reply::empty(404));
  routes.finance.enqueue(Reply::html(503, "<p>"));
  // Both map routes fail, so the expected sentence holds whichever of them the command asks.
  routes.livemap.enqueue(Reply::empty(500));
  routes.public_livemap.enqueue(Reply::empty(500));
  routes.deadhead.enqueue(Reply::json(409, R"({"error":"Not from here."})"));
  struct Case {
    std::string command;
    bool ok;
    json::Value value;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"get_pilot"})", false, "Update to keep flying."},
      {R"({"cmd":"get_bids"})", false, unexpected},
      {R"({"cmd":"get_fleet","args":{"icaoType":""}})", false, "Not found."},
      {R"({"cmd":"get_latest_ofp"})", true, nullptr},
      {R"({"cmd":"get_finance"})", false,
       "Tarnel Airlines is having trouble right now. Try again shortly."},
      {R"({"cmd":"get_live_map","args":{"all":true}})", false,
       "The live map is not available right now."},
      {R"({"cmd":"deadhead","args":{"toIcao":"ENBR"}})", false, "Not from here."},
  };
  std::vector<std::string> commands;
  for (const Case& c : cases) commands.push_back(c.command);
  std::map<int, json::Value> answers = run(commands);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    const json::Value& a = answers[static_cast<int>(i + 1)];
    ASSERT_EQ(a["ok"], cases[i].ok) << json::dump(a);
    // A success carries its result under "value" and a failure its sentence under "error", so the
    // expected ok also picks the key to compare.
    EXPECT_EQ(a[cases[i].ok ? "value" : "error"], cases[i].value);
  }
}

TEST_F(AirlineDataConsole, SignedOutPilotEndsTheSession) {
  // SetUp has already stored a token, so it must be taken away before the console starts.
  make_secret_service_keychain()->remove("refresh-token@127.0.0.1");
  std::map<int, json::Value> answers = run({R"({"cmd":"get_pilot"})"});
  EXPECT_EQ(answers[1]["error"], "Sign in to continue.");
  bool ended = false;
  for (const json::Value& e : events) {
    // Each auth-changed event overwrites the flag, so it is the last one that has to report the
    // ended session. Earlier ones may say something else.
    if (e["event"] == "auth-changed")
      ended = e["payload"] ==
              json::parse(R"({"signedIn":false,"error":"Your session has ended. Sign in again."})");
  }
  EXPECT_TRUE(ended);
}

TEST_F(AirlineDataConsole, DeadheadRefusedDuringAFlight) {
  // The flight is stored before the launch, so the console comes up with it already active.
  test::seed_kv(dir.path() / "acars.db", "active_flight", test::stored_flight_json());
  std::map<int, json::Value> answers =
      run({R"({"cmd":"deadhead","args":{"toIcao":"ENBR","icaoType":"B738"}})",
           R"({"cmd":"deadhead","args":{"icaoType":"B738"}})"});
  EXPECT_EQ(answers[1]["error"], "Finish or cancel your flight before deadheading.");
  // A missing toIcao is the command surface's argument error, not the body's.
  EXPECT_EQ(answers[2]["ok"], false);
  EXPECT_NE(answers[2]["error"], "Finish or cancel your flight before deadheading.");
  // Both commands were turned down locally; neither request reached the airline.
  EXPECT_EQ(routes.deadhead.calls(), 0u);
}

TEST_F(AirlineDataConsole, ProfileAnswered426RunsOneClientStatusCheck) {
  standin::StandinClientUpdates client(airline.server());
  // This is the standing answer. The reply queued below is used up by whichever check comes first,
  // and the other one then gets 0.4.0.
  client.set_required("0.4.0", "Please update.");
  // Exactly one of the two checks (the status loop's at start-up and the one the 426
  // starts) finds the update required, so the notice only comes when both ran.
  client.status_route().enqueue(Reply::json(200, R"({"required":false})"));
  routes.me.enqueue(Reply::json(426, R"({"error":"Update to keep flying."})"));

  // run() returns only after the process has exited. Here the lines have to be read while the
  // console is alive, because the notice comes from a check that runs beside the command.
  test::ConsoleProcess c({TARNEL_CONSOLE_PATH, "--config-dir", dir.path().string(), "--data-dir",
                          dir.path().string(), "--minimized"});
  c.send(R"({"cmd":"get_pilot"})");
  std::optional<json::Value> answer;
  // The answer and the notice can come in either order. The predicate keeps an answer that passes
  // by while it waits for the notice, since a line already read is not seen again.
  auto notice = c.until([&](const json::Value& l) {
    if (l.contains("answer") && l["answer"] == "get_pilot") answer = l;
    return l.contains("event") && l["event"] == "update-required";
  });
  ASSERT_TRUE(notice);
  EXPECT_EQ(json::dump((*notice)["payload"]), R"({"minimum":"0.4.0","message":"Please update."})");
  // Reached without an answer only when the notice came first, so the answer must still be on its
  // way.
  if (!answer) {
    answer = c.until(
        [](const json::Value& l) { return l.contains("answer") && l["answer"] == "get_pilot"; });
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["error"], "Update to keep flying.");
  // Two means the start-up check plus a single one for the 426; a third would show that the
  // failure started more than one.
  EXPECT_EQ(client.status_route().calls(), 2u);
}

}  // namespace
}  // namespace tarnel
