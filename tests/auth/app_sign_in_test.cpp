// The whole program headless against the stand-in airline and a real Secret
// Service (run through scripts/test-env/with-keyring.sh): the command
// sign_in, the browser, the deep link, the event, bootstrap and sign_out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "airline/airline.h"
#include "auth/keychain.h"
#include "base/runtime.h"
#include "commands.h"
#include "headless_shell.h"
#include "kit/test_client.h"
#include "setup.h"

namespace tarnel {
namespace {

class AppSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    airline.start();
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnel-auth-app-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    dir = tmpl;
    std::filesystem::create_directories(dir / "config");
    std::ofstream(dir / "config" / "settings.json")
        << R"({"baseUrlOverride":")" << airline.base_url() << R"(/"})";

    HeadlessOptions options;
    options.config_dir = dir / "config";
    options.data_dir = dir / "data";
    options.args = {"tarnel-didad", "--minimized"};
    options.worker_threads = worker_threads;
    shell = make_headless_shell(options, loop, out);
    state = setup_state(shell).state;
    ASSERT_TRUE(state);
  }
  void TearDown() override {
    stop_runtime(shell);
    loop->drain();
    state.reset();
    std::filesystem::remove_all(dir);
  }

  Answer call(const std::string& name) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    EXPECT_TRUE(invoke_handler(
        state, Call{name, std::string("{}"), [promise](Answer a) { promise->set_value(a); }}));
    // sign_in answers from the main loop, which this thread runs meanwhile.
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      loop->drain();
    }
    return future.get();
  }
  // Lines written so far with this key (what the main loop has queued is run first).
  std::vector<json::Value> lines(const std::string& key) {
    loop->drain();
    std::vector<json::Value> found;
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);) {
      json::Value v = json::parse(line);
      if (v.contains(key)) found.push_back(v);
    }
    return found;
  }
  // Task work ends in events posted to the main loop: wait (really, briefly) for the n-th.
  std::vector<std::string> wait_for_auth_events(size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> events = auth_events();
    while (events.size() < n && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      events = auth_events();
    }
    return events;
  }
  std::vector<std::string> auth_events() {
    std::vector<std::string> out;
    for (const auto& l : lines("event"))
      if (l["event"] == "auth-changed") out.push_back(json::dump(l["payload"]));
    return out;
  }

  size_t worker_threads = 2;
  standin::StandinAirline airline;
  std::filesystem::path dir;
  std::shared_ptr<HeadlessMainLoop> loop = std::make_shared<HeadlessMainLoop>();
  std::ostringstream text;
  std::shared_ptr<LineWriter> out = std::make_shared<LineWriter>(text);
  Shell shell;
  std::shared_ptr<AppState> state;
};

TEST_F(AppSignInTest, SignInThroughTheBrowserAndDeepLinkThenSignOut) {
  EXPECT_EQ(state->base_url, airline.base_url());
  ASSERT_TRUE(call("sign_in").ok);
  auto opened = lines("openUrl");
  ASSERT_EQ(opened.size(), 1u);
  const std::string url = opened[0]["openUrl"];

  // The browser: follow the authorise page's redirect by hand.
  const std::string prefix = airline.base_url();
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  auto page = standin::http_request(airline.server().port(),
                                    {.method = "GET", .target = url.substr(prefix.size())});
  ASSERT_EQ(page.response.status, 302);
  const std::string callback = page.response.headers.get("location").value_or("");
  ASSERT_EQ(callback.rfind("tarnel-acars://auth/callback?code=", 0), 0u);

  // The desktop hands the URL over as a deep link.
  state->auth->handle_deep_link(json::dump(json::Value::array({callback})));
  EXPECT_EQ(wait_for_auth_events(1), std::vector<std::string>{R"({"signedIn":true,"error":null})"});
  EXPECT_EQ(airline.code_grants(), 1u) << "the S256 check passed";
  EXPECT_EQ(lines("window").size(), 1u);

  auto keychain = make_secret_service_keychain();
  std::optional<std::string> stored = *keychain->read("refresh-token@127.0.0.1");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(airline.refresh_token_valid(*stored));
  EXPECT_EQ(call("bootstrap").value["signedIn"], true);

  ASSERT_TRUE(call("sign_out").ok);
  EXPECT_EQ(wait_for_auth_events(2).back(), R"({"signedIn":false,"error":null})");
  EXPECT_EQ(*keychain->read("refresh-token@127.0.0.1"), std::nullopt);
  EXPECT_EQ(call("bootstrap").value["signedIn"], false);
}

// One worker for the whole runtime: a request that waits on a silent server must not hold it.
class OneWorkerTest : public AppSignInTest {
 protected:
  OneWorkerTest() { worker_threads = 1; }

  std::future<Answer> start(const std::string& name) {
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    EXPECT_TRUE(invoke_handler(
        state, Call{name, std::string("{}"), [promise](Answer a) { promise->set_value(a); }}));
    return answer;
  }
};

TEST_F(OneWorkerTest, TasksStillRunWhileARequestWaitsOnASilentServer) {
  ASSERT_TRUE(make_secret_service_keychain()
                  ->write("refresh-token@127.0.0.1", airline.issue_refresh_token())
                  .ok());
  auto arrived = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  airline.api_route("GET", "/crew/sessions/mine", [arrived, once](const standin::Request&) {
    std::call_once(*once, [&] { arrived->set_value(); });
    return standin::Reply::never_answer();
  });

  std::future<Answer> invites = start("crew_invites");
  ASSERT_EQ(arrived->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // The request is in the air: other tasks and task commands still run.
  std::promise<void> ran;
  shell.runtime->spawn([&ran]() -> boost::asio::awaitable<void> {
    ran.set_value();
    co_return;
  });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::future<Answer> leave = start("crew_leave");
  ASSERT_EQ(leave.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(leave.get().ok);
  EXPECT_EQ(invites.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The server goes away: the waiting request ends with the network sentence.
  airline.stop();
  ASSERT_EQ(invites.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(invites.get().value,
            "Could not reach Tarnel Airlines. Check your connection and try again.");
}

}  // namespace
}  // namespace tarnel
