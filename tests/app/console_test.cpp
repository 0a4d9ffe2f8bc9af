// The console harness as later end-to-end tests use it: commands on standard
// input, JSON lines on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "app_fixture.h"

namespace tarnel {
namespace {

// Runs the console once over the whole input and returns when it has ended. The temporary stream
// closes at the end of its statement, so the input is on disk before the shell opens it. The
// status is the raw value from pclose, where 0 means a normal exit with code 0.
std::vector<json::Value> run_console(const std::filesystem::path& dir, const std::string& input,
                                     int* status = nullptr) {
  auto in = dir / "input.txt";
  std::ofstream(in) << input;
  std::string cmd = std::string(CONSOLE_PATH) + " --config-dir '" + dir.string() +
                    "' --data-dir '" + dir.string() + "' --minimized < '" + in.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  std::vector<json::Value> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    lines.push_back(json::Value::parse(text.substr(start, nl - start)));
    start = nl + 1;
  }
  return lines;
}

const std::vector<std::string> kBootstrapKeys = {
    "version", "platform", "signedIn",    "baseUrl",        "settings", "sim",
    "flight",  "crew",     "crewSession", "crewSimWarning", "update",   "required"};

// Keeps the order in which the object lists its keys, so comparing with kBootstrapKeys checks
// their order as well as their names.
std::vector<std::string> keys_of(const json::Value& j) {
  std::vector<std::string> k;
  for (const auto& [key, v] : j.items()) k.push_back(key);
  return k;
}

TEST(Console, BootstrapOnAFreshDirectory) {
  test::TempDir dir;
  // Starting from -1 makes sure that the 0 expected below was set by the run.
  int status = -1;
  auto lines = run_console(dir.path(), "{\"cmd\":\"bootstrap\"}\n", &status);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  // Simulator status events may come on either side of the answer.
  const auto found = std::find_if(lines.rbegin(), lines.rend(),
                                  [](const json::Value& l) { return l.contains("answer"); });
  ASSERT_NE(found, lines.rend());
  const json::Value& answer = *found;
  EXPECT_EQ(answer["answer"], "bootstrap");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(keys_of(answer["value"]), kBootstrapKeys);
  EXPECT_TRUE(answer["value"]["flight"].is_null());
}

// The stored climb at 12000 ft must appear in the tray as FL120, the altitude in hundreds of feet.
// Of the four input lines, the one that is not JSON yields an inputError and no answer, which
// leaves three answers.
TEST(Console, BootstrapWithAStoredFlightAndOrderedAnswers) {
  test::TempDir dir;
  test::seed_kv(
      dir.path() / "acars.db", "active_flight",
      test::stored_flight_json("ABC123", "CLIMB", R"({"pressAltFt":12000,"onGround":false})"));
  auto lines = run_console(dir.path(),
                           "{\"cmd\":\"bootstrap\",\"id\":1}\n"
                           "{\"cmd\":\"get_pilot\",\"id\":2}\n"
                           "not json\n"
                           "{\"cmd\":\"no_such_command\",\"id\":3}\n");
  std::vector<json::Value> answers;
  bool tray_seen = false;
  for (const auto& l : lines) {
    if (l.contains("answer")) answers.push_back(l);
    // Each tray line overwrites the result, so the last one written has to carry the flight.
    if (l.contains("tray")) tray_seen = l["tray"] == "ABC123 \u00b7 Climb FL120";
  }
  EXPECT_TRUE(tray_seen);
  // Task answers (get_pilot) may come at any point; the others keep their order.
  ASSERT_EQ(answers.size(), 3u);
  // Looking answers up by id keeps the checks independent of when the get_pilot task finishes.
  std::map<int, json::Value> by_id;
  for (const auto& a : answers) by_id[a["id"].get<int>()] = a;
  EXPECT_EQ(keys_of(by_id[1]["value"]), kBootstrapKeys);
  EXPECT_EQ(by_id[1]["value"]["flight"]["ctx"]["callsign"], "ABC123");
  EXPECT_EQ(by_id[2]["error"], "Sign in to continue.");
  EXPECT_EQ(by_id[3]["ok"], false);
  int input_errors = 0;
  for (const auto& l : lines) input_errors += l.contains("inputError");
  EXPECT_EQ(input_errors, 1);
}

// Only the exit status is checked; whether the bootstrap after quit_app gets an answer is left
// open.
TEST(Console, QuitAppEndsWithStatusZero) {
  test::TempDir dir;
  int status = -1;
  auto lines =
      run_console(dir.path(), "{\"cmd\":\"quit_app\"}\n{\"cmd\":\"bootstrap\"}\n", &status);
  EXPECT_EQ(status, 0);
}

// A directory cannot be created beneath a regular file, whatever rights the user has, so this
// fails for root too. The output is read as plain text because the failure message is not JSON.
TEST(Console, UnwritableDataDirectoryStopsStartUp) {
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  std::string cmd = std::string(CONSOLE_PATH) + " --config-dir '" + dir.path().string() +
                    "' --data-dir '" + (dir.path() / "file" / "d").string() + "' < /dev/null 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = ::pclose(p);
  EXPECT_NE(rc, 0);
  // rfind from position 0 can match only at the very start, so nothing may be printed before the
  // message.
  EXPECT_EQ(text.rfind("Failed to start: ", 0), 0u) << text;
}

}  // namespace
}  // namespace tarnel
