// The update commands end to end: the console program (the app core on a headless shell)
// against the stand-in airline's status and update routes, with a key pair of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../app/console_process.h"
#include "airline/client_updates.h"
#include "base/json.h"
#include "file_text.h"
#include "test_signer.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using testing::TestSigner;
using Console = test::ConsoleProcess;

bool is_status(const json::Value& l, const char* state) {
  return l.contains("event") && l["event"] == "update-status" && l["payload"]["state"] == state;
}
bool is_answer(const json::Value& l, const char* cmd) {
  return l.contains("answer") && l["answer"] == cmd;
}

class ConsoleUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    dir = signer.dir() / "app";
    std::filesystem::create_directories(dir / "install");
    std::ofstream(dir / "install" / "tarnel-didad") << "old program";
    std::ofstream(dir / "settings.json")
        << R"({"baseUrlOverride":")" << server.base_url() << R"("})";
  }

  std::unique_ptr<Console> start(const std::string& key) {
    auto c = std::make_unique<Console>(std::vector<std::string>{
        CONSOLE_PATH, "--config-dir", dir.string(), "--data-dir", dir.string(), "--minimized",
        "--updater-key", key, "--install-path", (dir / "install" / "tarnel-didad").string()});
    // The update loop's first cycle finds nothing (204) before the test goes on.
    EXPECT_TRUE(c->until([](const json::Value& l) { return is_status(l, "upToDate"); }));
    return c;
  }

  // check_updates: the statuses sent on the way and the answer.
  std::pair<std::vector<std::string>, json::Value> check(Console& c) {
    c.send(R"({"cmd":"check_updates"})");
    std::vector<std::string> states;
    auto answer = c.until([&](const json::Value& l) {
      if (l.contains("event") && l["event"] == "update-status")
        states.push_back(l["payload"]["state"]);
      return is_answer(l, "check_updates");
    });
    return {states, answer ? (*answer)["value"] : json::Value()};
  }

  TestSigner signer;
  standin::Server server;
  standin::StandinClientUpdates routes{server};
  std::filesystem::path dir;
};

TEST_F(ConsoleUpdates, ApplyUpdateInstallsOverTheRunningFileAndComesBackAsTheNewVersion) {
  // The program runs from the very file the update replaces, as an installed program does;
  // the package is a program of its own that tells which version runs.
  const std::filesystem::path program = dir / "install" / "tarnel-didad";
  std::filesystem::copy_file(CONSOLE_PATH, program,
                             std::filesystem::copy_options::overwrite_existing);
  const std::vector<std::string> args{program.string(), "--config-dir",  dir.string(),
                                      "--data-dir",     dir.string(),    "--minimized",
                                      "--updater-key",  signer.config_key(),
                                      "--install-path", program.string()};
  Console c(args);
  ASSERT_TRUE(c.until([](const json::Value& l) { return is_status(l, "upToDate"); }));
  const std::string next = test::read_file_text(NEXT_VERSION_PATH);
  ASSERT_FALSE(next.empty());
  routes.publish("0.4.0", next, signer.sign(next, "version:0.4.0"));
  auto [states, answer] = check(c);
  EXPECT_EQ(states, (std::vector<std::string>{"checking", "downloading", "ready"}));
  EXPECT_EQ(json::dump(answer), R"({"state":"ready","version":"0.4.0"})");

  c.send(R"({"cmd":"apply_update"})");
  EXPECT_TRUE(c.until([](const json::Value& l) { return l.contains("restart"); }));
  // The same process, on the same pipes, now runs the installed file with the same arguments.
  auto back = c.until([](const json::Value& l) { return l.contains("running"); });
  ASSERT_TRUE(back) << "the program did not come back after the update";
  EXPECT_EQ((*back)["running"], "0.4.0");
  EXPECT_EQ((*back)["args"], json::Value(args));
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(test::read_file_text(program), next);
}

TEST_F(ConsoleUpdates, RefusedPackagesAndVersionsEndAsTheCycleSays) {
  TestSigner other;
  auto c = start(signer.config_key());
  struct Case {
    const char* name;
    std::string version;
    std::string comment;
    const TestSigner* by;
    bool tamper;
    const char* answer;
  };
  const std::string failed =
      R"({"state":"failed","message":"Could not check for updates. Try again later."})";
  const Case cases[] = {
      {"tampered package", "0.4.0", "version:0.4.0", &signer, true, failed.c_str()},
      {"another key", "0.4.0", "version:0.4.0", &other, false, failed.c_str()},
      {"signed version differs", "0.4.0", "version:0.3.0", &signer, false, failed.c_str()},
      {"older version", "0.3.12", "version:0.3.12", &signer, false, R"({"state":"upToDate"})"},
      {"equal version", "0.3.13", "version:0.3.13", &signer, false, R"({"state":"upToDate"})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string package = std::string("package: ") + k.name;
    routes.publish(k.version, package, k.by->sign(package, k.comment));
    if (k.tamper) routes.replace_package(package + "!");
    auto [states, answer] = check(*c);
    EXPECT_EQ(json::dump(answer), k.answer);
    EXPECT_EQ(states.front(), "checking");
  }
  c->send(R"({"cmd":"apply_update"})");
  auto answer = c->until([](const json::Value& l) { return is_answer(l, "apply_update"); });
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["error"], "No update is ready.");
  EXPECT_EQ(test::read_file_text(dir / "install" / "tarnel-didad"), "old program");
}

TEST_F(ConsoleUpdates, ARequiredUpdateIsAnnouncedAndFetched) {
  routes.set_required("0.4.0", "Please update.");
  routes.publish("0.4.0", "new program", signer.sign("new program", "version:0.4.0"));
  // The first look at the manifest fails, so the update loop's first cycle (which would
  // install at once and restart, perhaps before the status check has announced anything)
  // never installs: the program restarts only on the pilot's apply_update, sent once the
  // notice is out. The status check downloads when the permit is free; otherwise the
  // pilot's check_updates does.
  routes.manifest_route().fail_once(standin::Reply::json(503, R"({"error":"busy"})"));
  auto c = std::make_unique<Console>(
      std::vector<std::string>{CONSOLE_PATH, "--config-dir", dir.string(), "--data-dir",
                               dir.string(), "--minimized", "--updater-key", signer.config_key(),
                               "--install-path", (dir / "install" / "tarnel-didad").string()});
  std::optional<json::Value> notice;
  bool failed = false;
  bool ready = false;
  bool checked = false;
  bool sent = false;
  bool restarted = false;
  while (!restarted) {
    // A bound on liveness only: under a full test run the sanitised program can stay quiet
    // for longer than a line's usual ten seconds between the check and the restart.
    auto line = c->next(60s);
    ASSERT_TRUE(line) << "the program did not restart";
    if (line->contains("event") && (*line)["event"] == "update-required") notice = line;
    failed = failed || is_status(*line, "failed");
    ready = ready || is_status(*line, "ready");
    restarted = line->contains("restart");
    ASSERT_TRUE(!restarted || sent) << "the program restarted before the pilot applied";
    if (notice && failed && !ready && !checked) {
      c->send(R"({"cmd":"check_updates"})");
      checked = true;
    }
    if (notice && ready && !sent) {
      c->send(R"({"cmd":"apply_update"})");
      sent = true;
    }
  }
  ASSERT_TRUE(notice) << "the required update was not announced";
  EXPECT_EQ(json::dump((*notice)["payload"]), R"({"minimum":"0.4.0","message":"Please update."})");
  EXPECT_EQ(test::read_file_text(dir / "install" / "tarnel-didad"), "new program");
}

}  // namespace
}  // namespace tarnel
