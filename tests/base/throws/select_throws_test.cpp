// A select whose losing branches wait in base/ throws nothing: losing is the normal path, and
// an exception per loser per message showed as a large share of the program's CPU.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/clock_manual.h"
#include "base/notify.h"
#include "base/oneshot.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "base/watch.h"
#include "runtime_test_fixture.h"
#include "throw_counter.h"

namespace tarnel {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::exceptions_thrown;

// A select as a branch of another select (its result is not a variant, which select forbids).
awaitable<std::size_t> inner_select(QueueReceiver<int>& rx, Clock& clock) {
  auto r = co_await select(rx.receive(), clock.sleep_for(1h));
  co_return r.index();
}

class SelectThrowsTest : public testing::IoTest {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SystemClock> system_clock = std::make_shared<SystemClock>();
};

TEST(ThrowCounter, CountsThrows) {
  const auto before = exceptions_thrown();
  try {
    throw std::runtime_error("counted");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(exceptions_thrown(), before + 1);
}

TEST_F(SelectThrowsTest, LosingBranchesOfEveryKindThrowNothing) {
  constexpr int kRounds = 200;
  auto [tx, rx] = make_queue<int>();
  auto [idle_tx, idle_rx] = make_queue<int>();
  auto [watch_tx, watch_rx] = make_watch<int>(0);
  Notify wake, idle;
  std::vector<std::size_t> winners;
  std::vector<int> items;
  bool done = false;
  start([&, rx = std::move(rx), idle_rx = std::move(idle_rx),
         watch_rx = std::move(watch_rx)]() mutable -> awaitable<void> {
    for (int i = 0; i < kRounds; ++i) {
      // A ready queue against waits that are not ready, real and injected timers among them.
      auto a = co_await select(rx.receive(), idle_rx.receive(), watch_rx.next(), idle.wait(),
                               clock->sleep_for(1h), system_clock->sleep_for(1h));
      winners.push_back(a.index());
      if (a.index() == 0) items.push_back(std::get<0>(a).value_or(-1));
      // A timer that has passed against a notify and a queue that are both ready: one wins,
      // the other keeps its value for the next round.
      auto b = co_await select(system_clock->sleep_until(system_clock->now() - 1s), wake.wait(),
                               idle_rx.receive());
      winners.push_back(10 + b.index());
      // A notify that wins over a nested select and a one-shot.
      auto [once_tx, once_rx] = make_oneshot<int>();
      auto c = co_await select(wake.wait(), inner_select(idle_rx, *clock), once_rx.receive());
      winners.push_back(20 + c.index());
    }
    done = true;
  });
  settle();
  const auto before = exceptions_thrown();
  for (int i = 0; i < kRounds; ++i) {
    tx.send(i);
    wake.notify();
    settle();
    wake.notify();
    settle();
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(exceptions_thrown() - before, 0u);
  ASSERT_EQ(winners.size(), 3u * kRounds);
  EXPECT_EQ(items.size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(clock->sleeper_count(), 0u) << "losing sleeps are cancelled";
}

TEST_F(SelectThrowsTest, TimerWinningOverWaitingChannelsThrowsNothing) {
  auto [tx, rx] = make_queue<int>();
  auto [watch_tx, watch_rx] = make_watch<int>(0);
  Notify wake;
  int timer_wins = 0;
  start([&, rx = std::move(rx), watch_rx = std::move(watch_rx)]() mutable -> awaitable<void> {
    for (int i = 0; i < 100; ++i) {
      auto r = co_await select(rx.receive(), watch_rx.next(), wake.wait(), clock->sleep_for(1s));
      if (r.index() == 3) ++timer_wins;
    }
  });
  settle();
  const auto before = exceptions_thrown();
  for (int i = 0; i < 100; ++i) clock->advance(1s, [&] { settle(); });
  EXPECT_EQ(timer_wins, 100);
  EXPECT_EQ(exceptions_thrown() - before, 0u);
}

}  // namespace
}  // namespace tarnel
