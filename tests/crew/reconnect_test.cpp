// The reconnection loop on a manual clock, against a scripted session: its waits, its
// give-up, the server's answers that end the session, the 15-s wait for the host link, and
// a pilot who leaves while it waits.
#include "crew/runtime/reconnect.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock_manual.h"
#include "base/notify.h"
#include "base/runtime.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Fetched = ReconnectSession::Fetched;
using HostLink = ReconnectSession::HostLink;

// Each fetch takes `fetch_time`, then answers the next scripted answer (Failed once the
// script runs out). A started runtime's host link opens `open_after` after connecting
// (never when none).
class ScriptedSession final : public ReconnectSession {
 public:
  explicit ScriptedSession(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

  std::deque<Fetched> answers;
  Clock::Duration fetch_time{0};
  std::optional<Clock::Duration> open_after;
  std::optional<std::string> start_failure;
  // begin, still_current, fail_attempt and succeed all answer with this flag, so a test that
  // clears it between two advances plays a pilot who has left.
  bool current = true;

  // What happened, in seconds since the loss.
  std::vector<double> fetches;
  std::vector<std::string> errors;
  std::optional<std::pair<std::string, bool>> left;
  int failed_attempts = 0;
  bool reconnected = false;

  // The time of the loss is recorded even when the answer is false, because seconds_since_loss
  // counts from it and start reads that as soon as the loop ends.
  bool begin() override {
    loss_ = clock_->now();
    return current;
  }
  void publish_error(const std::string& text) override { errors.push_back(text); }
  bool still_current() override { return current; }
  boost::asio::awaitable<Fetched> fetch_session() override {
    // Logged before the delay, so fetches holds the times at which attempts began, not when they
    // were answered.
    fetches.push_back(seconds_since_loss());
    co_await clock_->sleep_for(fetch_time);
    Fetched answer = Fetched::Failed;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    co_return answer;
  }
  StartOutcome start_runtime() override {
    if (start_failure) return *start_failure;
    return Started{};
  }
  boost::asio::awaitable<bool> connect_to_host() override {
    connected_at_ = clock_->now();
    co_return true;
  }
  HostLink host_link() override {
    // open_after is tested first, so connected_at_ is read only when a delay was scripted, and
    // connect_to_host must have run by then. The >= makes the link open at the very instant at
    // which status_changed wakes.
    return open_after && clock_->now() >= *connected_at_ + *open_after ? HostLink::Open
                                                                       : HostLink::Waiting;
  }
  boost::asio::awaitable<bool> status_changed() override {
    // The status changes when the link opens.
    if (!open_after) {
      // Nothing here notifies never_, so a link without open_after gives the loop no change to
      // react to and leaves its time limit to end the wait.
      co_await never_.wait();
      co_return false;
    }
    co_await clock_->sleep_until(*connected_at_ + *open_after);
    co_return true;
  }
  bool fail_attempt() override {
    ++failed_attempts;
    return current;
  }
  bool succeed() override {
    reconnected = true;
    return current;
  }
  boost::asio::awaitable<void> leave(std::string reason, bool announce) override {
    left.emplace(std::move(reason), announce);
    co_return;
  }

  double seconds_since_loss() const {
    return std::chrono::duration<double>(clock_->now() - loss_).count();
  }

 private:
  std::shared_ptr<ManualClock> clock_;
  Clock::TimePoint loss_;
  std::optional<Clock::TimePoint> connected_at_;
  Notify never_;
};

struct Reconnection {
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>(clock);
  std::optional<ReconnectEnd> end;
  std::optional<double> ended_at;

  // Runs the loop up to its first wait without moving the clock. The coroutine keeps a pointer to
  // this object, which must stay in place while the loop runs.
  void start() {
    spawn(io.get_executor(), [this]() -> boost::asio::awaitable<void> {
      end = co_await reconnect_to_host(clock, session);
      ended_at = session->seconds_since_loss();
    });
    settle();
  }
  void settle() {
    // An io_context that has run out of work stays stopped, and poll would then run nothing until
    // it is restarted.
    io.restart();
    io.poll();
  }
  void advance(Clock::Duration d) {
    // Settling during the advance lets a woken coroutine set its next wait, so one long step can
    // carry the loop through many attempts.
    clock->advance(d, [this] { settle(); });
  }
};

TEST(ReconnectTest, UnreachableServerWaitsLongerEachTimeThenGivesUp) {
  Reconnection run;
  run.start();
  EXPECT_EQ(run.session->errors, std::vector<std::string>{kReconnectingText});
  run.advance(120s);
  // The waits double from 1 s to 8 s and stay there: 1, 1 + 2 = 3, 3 + 4 = 7, 7 + 8 = 15, then 8 s
  // more each time. The loop ends at 55, right after the ninth failure, without the wait that
  // would have run to 63.
  EXPECT_EQ(run.session->fetches, (std::vector<double>{1, 3, 7, 15, 23, 31, 39, 47, 55}));
  ASSERT_EQ(run.end, ReconnectEnd::SessionOver);
  EXPECT_EQ(run.ended_at, 55);
  EXPECT_EQ(run.session->left, std::make_pair(std::string(kCouldNotReconnectText), true));
}

TEST(ReconnectTest, SlowAttemptsGiveUpSixtySecondsAfterTheLoss) {
  Reconnection run;
  run.session->fetch_time = 20s;
  run.start();
  run.advance(120s);
  // 1 + 20, + 2 + 20, + 4 = 47; + 20 + 8 = 75 s: past 60 s after the wait.
  EXPECT_EQ(run.session->fetches, (std::vector<double>{1, 23, 47}));
  EXPECT_EQ(run.ended_at, 75);
  EXPECT_EQ(run.session->left, std::make_pair(std::string(kCouldNotReconnectText), true));
}

TEST(ReconnectTest, ServerAnswersEndTheSessionWithoutGoodbyes) {
  struct Case {
    std::deque<Fetched> answers;
    const char* reason;
    double at;
  };
  for (const Case& c : {Case{{Fetched::Gone}, kSessionGoneText, 1},
                        Case{{Fetched::Failed, Fetched::Ended}, kHostEndedText, 3}}) {
    Reconnection run;
    run.session->answers = c.answers;
    run.start();
    run.advance(10s);
    EXPECT_EQ(run.end, ReconnectEnd::SessionOver);
    EXPECT_EQ(run.ended_at, c.at);
    // The server's answer ends the session, so the leave is not announced, unlike a give-up.
    EXPECT_EQ(run.session->left, std::make_pair(std::string(c.reason), false));
  }
}

TEST(ReconnectTest, HostLinkOpeningEndsTheReconnection) {
  Reconnection run;
  run.session->answers = {Fetched::Failed, Fetched::Open};
  run.session->open_after = 3s;
  run.start();
  run.advance(60s);
  EXPECT_EQ(run.end, ReconnectEnd::Reconnected);
  EXPECT_EQ(run.ended_at, 6);  // 1 + 2 s of waits, 3 s for the link
  EXPECT_TRUE(run.session->reconnected);
  EXPECT_FALSE(run.session->left);
}

TEST(ReconnectTest, HostLinkThatStaysShutFailsTheAttemptAfterFifteenSeconds) {
  Reconnection run;
  run.session->answers = {Fetched::Open, Fetched::Open};
  run.start();
  // The fetch takes no time, so the wait for the link runs from 1 s to 16 s; this stops 1 ms short
  // of its end.
  run.advance(1s + 15s - 1ms);
  EXPECT_EQ(run.session->failed_attempts, 0);
  run.advance(1ms);
  EXPECT_EQ(run.session->failed_attempts, 1);
  run.advance(2s);
  // The next wait is 2 s and starts from the failure, not from the fetch: 16 + 2 = 18.
  EXPECT_EQ(run.session->fetches, (std::vector<double>{1, 18}));
}

TEST(ReconnectTest, FailedRuntimeStartLeavesWithItsText) {
  Reconnection run;
  run.session->answers = {Fetched::Open};
  run.session->start_failure = "The simulator is not available.";
  run.start();
  run.advance(5s);
  EXPECT_EQ(run.end, ReconnectEnd::SessionOver);
  EXPECT_EQ(run.session->left,
            std::make_pair(std::string("The simulator is not available."), true));
}

TEST(ReconnectTest, PilotLeavingDuringAWaitEndsQuietly) {
  Reconnection run;
  run.start();
  run.advance(2s);
  // The first fetch failed at 1 s and the next wait runs to 3 s. The loop sees the cleared flag
  // when that wait ends, hence an end at 3 and not at 2.
  run.session->current = false;
  run.advance(60s);
  EXPECT_EQ(run.end, ReconnectEnd::Left);
  EXPECT_EQ(run.ended_at, 3);
  EXPECT_FALSE(run.session->left);
}

TEST(ReconnectTest, NoSessionNoAttempt) {
  Reconnection run;
  run.session->current = false;
  run.start();
  // No advance is needed: with begin false the loop ends within start, before any wait or error
  // text.
  EXPECT_EQ(run.end, ReconnectEnd::NoSession);
  EXPECT_TRUE(run.session->errors.empty());
}

}  // namespace
}  // namespace tarnel
