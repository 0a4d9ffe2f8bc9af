// bootstrap and sign_out wait on the keychain: off the main thread, in the order they were
// called.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"

namespace tarnel {
namespace {

using test::StartedApp;

// A keychain-backed sign-in whose every keychain call waits until the test opens the gate
// (or ten seconds pass, so a regression fails instead of hanging).
class GatedSignIn final : public SignIn {
 public:
  bool has_stored_refresh_token() override {
    pass_gate("read");
    std::lock_guard lock(mutex_);
    return stored_;
  }
  void forget_tokens() override {
    pass_gate("forget");
    std::lock_guard lock(mutex_);
    stored_ = false;
  }
  std::string authorize_url() override {
    pass_gate("authorize");
    return "https://example.org/authorize";
  }
  void handle_deep_link(const std::string&) override {}
  void handle_callback_url(const std::string&) override {}
  void start_token_refresh() override {}

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void pass_gate(const char* what) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    calls_.push_back(what);
    threads_.push_back(std::this_thread::get_id());
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool stored_ = true;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

class NoTokens final : public AccessTokenSource {
 public:
  AccessToken access_token() override { return fail(AuthError::sign_in_required()); }
  void drop_access_token() override {}
};

ServiceFactories gated_factories(const std::shared_ptr<GatedSignIn>& sign_in) {
  ServiceFactories f = test::quiet_factories();
  f.sign_in = [sign_in](const ServiceContext&) { return sign_in; };
  f.api = [](const ServiceContext& c, std::shared_ptr<SignIn>) {
    return std::make_shared<ApiClient>(c.base_url, c.http, std::make_shared<NoTokens>());
  };
  return f;
}

// Invokes a command without waiting for its answer.
std::future<Answer> start(StartedApp& app, const std::string& name) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  EXPECT_TRUE(invoke_handler(
      app.state, Call{name, "{}", [promise](Answer a) { promise->set_value(std::move(a)); }}));
  return answer;
}

bool pending(std::future<Answer>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

TEST(KeychainCommands, WaitOffTheMainThreadAndKeepTheirOrder) {
  auto sign_in = std::make_shared<GatedSignIn>();
  StartedApp app({}, gated_factories(sign_in));
  ASSERT_TRUE(app.state) << app.setup.error;

  // The keychain is stuck: the calls return at once and the main loop keeps running.
  std::future<Answer> first = start(app, "bootstrap");
  std::future<Answer> out = start(app, "sign_out");
  std::future<Answer> second = start(app, "bootstrap");
  // A sign-in called after the sign-out is prepared after it, so the sign-out cannot
  // clear it.
  std::future<Answer> in = start(app, "sign_in");
  bool loop_ran = false;
  app.loop->post([&] { loop_ran = true; });
  app.loop->drain();
  EXPECT_TRUE(loop_ran);
  EXPECT_TRUE(app.call("get_sim").ok);  // a command run at once still answers
  EXPECT_TRUE(pending(first) && pending(out) && pending(second) && pending(in));

  sign_in->open();
  Answer a = first.get();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["signedIn"], true);
  EXPECT_EQ(a.value["version"], app.shell.app->package_version());
  EXPECT_TRUE(out.get().ok);
  EXPECT_EQ(second.get().value["signedIn"], false);  // after the sign-out, as called
  // The browser is opened from the main thread.
  while (in.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    app.loop->drain();
  }
  EXPECT_TRUE(in.get().ok);

  EXPECT_EQ(sign_in->calls(), (std::vector<std::string>{"read", "forget", "read", "authorize"}));
  for (std::thread::id id : sign_in->threads()) EXPECT_NE(id, std::this_thread::get_id());
  const auto lines = app.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].dump(),
            R"({"event":"auth-changed","payload":{"signedIn":false,"error":null}})");
  EXPECT_EQ(lines.back().dump(), R"({"openUrl":"https://example.org/authorize"})");
}

}  // namespace
}  // namespace tarnel
