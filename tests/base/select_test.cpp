// select(): the first wait to finish wins, the others are cancelled.
#include "base/select.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "base/clock_manual.h"
#include "base/notify.h"
#include "base/queue.h"
#include "runtime_test_fixture.h"

namespace tarnel {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

class SelectTest : public testing::IoTest {
 protected:
  // Sleeps on this clock end only when a test advances it, so the order of events is fixed.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

struct RaceCase {
  const char* name;
  std::chrono::seconds timer_a;
  std::chrono::seconds timer_b;
  std::optional<std::chrono::seconds> item_at;    // a queue item arrives then
  std::optional<std::chrono::seconds> notify_at;  // a notification arrives then
  std::size_t winner;                             // index of the branch that must win
};

class SelectRaceTest : public SelectTest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(SelectRaceTest, WhicheverWaitFinishesFirstWins) {
  const RaceCase c = GetParam();
  auto [tx, rx] = make_queue<std::string>();
  Notify wake;
  std::optional<std::size_t> winner;
  std::optional<std::string> item;
  // The receiver moves into the task. wake is copied, and the copy still hears a notify on the
  // original.
  start([&, rx = std::move(rx), wake]() mutable -> awaitable<void> {
    // The result is a variant whose index is the position of the winning argument: 0 and 1 are the
    // timers, 2 the queue, 3 the notification.
    auto r = co_await select(clock->sleep_for(c.timer_a), clock->sleep_for(c.timer_b), rx.receive(),
                             wake.wait());
    winner = r.index();
    // The receive branch yields an optional of its own, so the variant's element is dereferenced
    // once more.
    if (r.index() == 2) item = *std::get<2>(r);
  });
  settle();
  // Both sleeps must be registered before time moves, or the first step would not count for them.
  ASSERT_EQ(clock->sleeper_count(), 2u);

  // Step one second at a time; the events fire at their second.
  for (auto t = 1s; t <= 60s && !winner; t += 1s) {
    clock->advance(1s, [&] { settle(); });
    if (c.item_at == t) tx.send("item");
    if (c.notify_at == t) wake.notify();
    settle();
  }
  ASSERT_TRUE(winner.has_value());
  EXPECT_EQ(*winner, c.winner);
  if (c.winner == 2) {
    EXPECT_EQ(item, "item");
  }
  EXPECT_EQ(clock->sleeper_count(), 0u) << "losing sleeps are cancelled";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectRaceTest,
    ::testing::Values(RaceCase{"first_timer", 5s, 10s, std::nullopt, std::nullopt, 0},
                      RaceCase{"second_timer", 10s, 5s, std::nullopt, std::nullopt, 1},
                      RaceCase{"queue_before_timers", 10s, 20s, 3s, std::nullopt, 2},
                      RaceCase{"notify_before_timers", 10s, 20s, std::nullopt, 4s, 3},
                      RaceCase{"queue_before_notify", 30s, 30s, 2s, 6s, 2},
                      RaceCase{"timer_before_queue", 3s, 30s, 7s, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectTest, WinnerValueComesThroughAndLosersAreCancelledAtOnce) {
  std::optional<int> value;
  bool loser_finished = false;
  // The flag is set only if this branch is resumed after its sleep, which a cancelled loser must
  // not be.
  auto slow = [&]() -> awaitable<void> {
    co_await clock->sleep_for(1h);
    loser_finished = true;
  };
  auto fast = [&]() -> awaitable<int> {
    co_await clock->sleep_for(1s);
    co_return 42;
  };
  start([&]() -> awaitable<void> {
    auto r = co_await select(slow(), fast());
    value = std::get<1>(r);
  });
  settle();
  clock->advance(1s, [&] { settle(); });
  EXPECT_EQ(value, 42);
  EXPECT_EQ(clock->sleeper_count(), 0u);
  // Goes well past the loser's one hour, so a sleep that was merely forgotten and not cancelled
  // would show up now.
  clock->advance(2h, [&] { settle(); });
  EXPECT_FALSE(loser_finished);
}

TEST_F(SelectTest, ABranchThatThrowsDoesNotWin) {
  std::optional<std::size_t> winner;
  auto fails = [&]() -> awaitable<void> {
    co_await clock->sleep_for(1s);
    throw std::runtime_error("broken");
  };
  start([&]() -> awaitable<void> {
    auto r = co_await select(fails(), clock->sleep_for(5s));
    winner = r.index();
  });
  settle();
  // One second in, the first branch has thrown, yet select must go on waiting for the other.
  clock->advance(1s, [&] { settle(); });
  EXPECT_FALSE(winner.has_value());
  // Makes five seconds in all, when the remaining sleep finishes and wins with index 1.
  clock->advance(4s, [&] { settle(); });
  EXPECT_EQ(winner, 1u);
}

TEST_F(SelectTest, WhenEveryBranchThrowsTheFirstExceptionPropagates) {
  std::string caught;
  auto fails_after = [&](std::chrono::seconds d, std::string what) -> awaitable<void> {
    co_await clock->sleep_for(d);
    throw std::runtime_error(what);
  };
  start([&]() -> awaitable<void> {
    try {
      // The branch that throws earlier is listed second, so the test shows that time decides and
      // not the position of the argument.
      co_await select(fails_after(2s, "second"), fails_after(1s, "first"));
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  settle();
  // A single step covers both sleeps; the one due after 1s still has to throw before the one due
  // after 2s.
  clock->advance(2s, [&] { settle(); });
  EXPECT_EQ(caught, "first");
}

}  // namespace
}  // namespace tarnel
