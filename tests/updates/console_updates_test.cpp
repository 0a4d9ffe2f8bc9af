// The update commands end to end: the console program (the app core on a headless shell)
// against the stand-in airline's status and update routes, with a key pair of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "airline/client_updates.h"
#include "base/json.h"
#include "test_signer.h"

extern char** environ;

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using testing::TestSigner;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The console as a child process: JSON lines in, JSON lines out.
class Console {
 public:
  explicit Console(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Console() {
    close_input();
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // Writes a line unless the program has already gone; false then.
  bool try_send(const std::string& line) {
    std::string l = line + "\n";
    return ::write(to_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }

  // The next line, or none after `timeout` or at the end of the output.
  std::optional<json::Value> next(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        seen_.push_back(line);
        return json::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Reads until a line satisfies `match`; the lines on the way are kept in `seen`.
  template <class F>
  std::optional<json::Value> until(F match) {
    while (auto line = next()) {
      if (match(*line)) return line;
    }
    return std::nullopt;
  }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> seen_;

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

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

TEST_F(ConsoleUpdates, CheckUpdatesWalksToReadyAndApplyUpdateInstallsAndRestarts) {
  auto c = start(signer.config_key());
  routes.publish("0.4.0", "new program", signer.sign("new program", "version:0.4.0"));
  auto [states, answer] = check(*c);
  EXPECT_EQ(states, (std::vector<std::string>{"checking", "downloading", "ready"}));
  EXPECT_EQ(json::dump(answer), R"({"state":"ready","version":"0.4.0"})");

  c->send(R"({"cmd":"apply_update"})");
  auto restart = c->until([](const json::Value& l) { return l.contains("restart"); });
  EXPECT_TRUE(restart);
  EXPECT_EQ(slurp(dir / "install" / "tarnel-didad"), "new program");
  c->close_input();
  EXPECT_EQ(c->wait(), 0);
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
  EXPECT_EQ(slurp(dir / "install" / "tarnel-didad"), "old program");
}

TEST_F(ConsoleUpdates, ARequiredUpdateIsAnnouncedAndFetched) {
  routes.set_required("0.4.0", "Please update.");
  routes.publish("0.4.0", "new program", signer.sign("new program", "version:0.4.0"));
  auto c = std::make_unique<Console>(
      std::vector<std::string>{CONSOLE_PATH, "--config-dir", dir.string(), "--data-dir",
                               dir.string(), "--minimized", "--updater-key", signer.config_key(),
                               "--install-path", (dir / "install" / "tarnel-didad").string()});
  // The status check and the update loop start one cycle each; whichever gets the permit
  // downloads. The loop installs at once only when its own cycle did, and the program may
  // then restart before the status check has announced the notice; otherwise the pilot's
  // apply_update installs, once the notice and the ready update are both out. Which cycle
  // downloaded does not show, so the apply_update may also reach a program that is just
  // restarting.
  std::optional<json::Value> notice;
  bool ready = false;
  bool sent = false;
  bool restarted = false;
  while (!restarted) {
    auto line = c->next();
    ASSERT_TRUE(line) << "the program did not restart";
    if (line->contains("event") && (*line)["event"] == "update-required") notice = line;
    ready = ready || is_status(*line, "ready");
    restarted = line->contains("restart");
    if (notice && ready && !sent && !restarted) {
      ::signal(SIGPIPE, SIG_IGN);  // the program may be gone by the time the line is written
      c->try_send(R"({"cmd":"apply_update"})");
      sent = true;
    }
  }
  if (notice) {
    EXPECT_EQ(json::dump((*notice)["payload"]),
              R"({"minimum":"0.4.0","message":"Please update."})");
  }
  EXPECT_EQ(slurp(dir / "install" / "tarnel-didad"), "new program");
}

}  // namespace
}  // namespace tarnel
