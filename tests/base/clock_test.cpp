// ManualClock, SystemClock and ScaledClock.
#include "base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/clock_manual.h"
#include "base/clock_scaled.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "runtime_test_fixture.h"

namespace tarnel {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// gtest builds a new fixture object for each TEST_F, so every test here starts with a clock of its
// own and no time advanced elsewhere.
class ManualClockTest : public testing::IoTest {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(ManualClockTest, WakesSleepersInDeadlineOrderThenInOrderOfSleeping) {
  struct Sleeper {
    int id;
    std::chrono::seconds delay;
  };
  // Ids 2 and 4 share the 10s deadline to exercise the tie, and id 5 lies past the 60s advance so
  // that one sleeper has to stay asleep.
  const std::vector<Sleeper> sleepers = {{1, 30s}, {2, 10s}, {3, 20s}, {4, 10s}, {5, 90s}};
  const auto t0 = clock->now();
  std::vector<int> order;
  std::vector<Clock::Duration> seen_at;
  for (const Sleeper& s : sleepers) {
    // The sleeper is copied into the closure, so each coroutine keeps its own id and delay across
    // the suspension.
    start([&, s]() -> awaitable<void> {
      co_await clock->sleep_for(s.delay);
      order.push_back(s.id);
      seen_at.push_back(clock->now() - t0);
    });
  }
  // Every coroutine must have reached its sleep before the counts are read or time moves, because
  // a deadline is worked out from the time at which sleep_for runs.
  settle();
  EXPECT_EQ(clock->sleeper_count(), 5u);
  EXPECT_EQ(clock->next_deadline(), t0 + 10s);
  EXPECT_EQ(clock->deadlines(),
            (std::vector<Clock::TimePoint>{t0 + 10s, t0 + 10s, t0 + 20s, t0 + 30s, t0 + 90s}));

  clock->advance(60s);  // no settle: all due sleepers are woken at once, in order
  settle();
  // Both 10s sleepers come first, in the order they went to sleep (2, then 4), followed by 20s (3)
  // and 30s (1).
  EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1}));
  EXPECT_EQ(clock->now() - t0, 60s);
  EXPECT_EQ(clock->sleeper_count(), 1u);
  EXPECT_EQ(clock->deadlines(), (std::vector<Clock::TimePoint>{t0 + 90s}));
}

TEST_F(ManualClockTest, AdvanceStepsThroughEveryDeadlineSoLoopsRunOncePerPeriod) {
  const auto t0 = clock->now();
  std::vector<Clock::Duration> ticks;
  start([&]() -> awaitable<void> {
    for (;;) {
      co_await clock->sleep_for(15s);
      ticks.push_back(clock->now() - t0);
    }
  });
  settle();
  // The callback lets the loop go back to sleep between deadlines, giving stops at 15, 30, 45 and
  // 60s. With a plain advance(60s) the coroutine would resume only after the whole jump and record
  // a single tick at 60s.
  clock->advance(60s, [&] { settle(); });
  EXPECT_EQ(ticks, (std::vector<Clock::Duration>{15s, 30s, 45s, 60s}));
  // This ends at 74s, one second short of the next deadline at 75s, so the count stays at four.
  clock->advance(14s, [&] { settle(); });
  EXPECT_EQ(ticks.size(), 4u);
}

TEST_F(ManualClockTest, DeadlineAlreadyPassedCompletesWithoutAdvancing) {
  bool done = false;
  start([&]() -> awaitable<void> {
    // Neither a deadline in the past nor a zero delay may wait for an advance, or done would stay
    // false and a sleeper would remain registered.
    co_await clock->sleep_until(clock->now() - 1s);
    co_await clock->sleep_for(0s);
    done = true;
  });
  settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(clock->sleeper_count(), 0u);
}

TEST_F(ManualClockTest, WallTimeMovesWithMonotonicTime) {
  const auto wall0 = clock->wall_now();
  EXPECT_EQ(wall0, ManualClock::default_wall_start());
  clock->advance(90min);
  EXPECT_EQ(clock->wall_now() - wall0, 90min);
  // A negative step is refused, since monotonic time must not run backwards.
  EXPECT_THROW(clock->advance(-1s), std::invalid_argument);
}

TEST_F(ManualClockTest, SleepingForeverDoesNotOverflow) {
  // Adding the largest duration to a time after the epoch would overflow, so the deadline has to
  // be capped at TimePoint::max().
  start([&]() -> awaitable<void> { co_await clock->sleep_for(Clock::Duration::max()); });
  settle();
  EXPECT_EQ(clock->next_deadline(), Clock::TimePoint::max());
}

TEST(ManualClockRuntime, WaitForSleepersSynchronisesWithAMultiThreadedRuntime) {
  Runtime rt(RuntimeOptions{.worker_threads = 4});
  auto clock = std::make_shared<ManualClock>();
  auto [tx, rx] = make_queue<Clock::Duration>();
  const auto t0 = clock->now();
  rt.spawn([clock, tx = std::move(tx), t0]() -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      co_await clock->sleep_for(5s);
      tx.send(clock->now() - t0);
    }
  });
  for (int i = 1; i <= 3; ++i) {
    // The coroutine runs on a worker thread, so the test must wait until its sleep is registered.
    // If advance ran first, the sleep would start from the later time, its deadline would lie 5s
    // further on, and the receive below would wait for a value that doesn't come.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(5s);
    // Taking the value in each round ties it to one advance: 5s, 10s, then 15s.
    auto got = testing::run_on(rt, [&]() -> awaitable<std::optional<Clock::Duration>> {
      co_return co_await rx.receive();
    });
    EXPECT_EQ(got, i * 5s);
  }
}

TEST(SystemClockTest, ShortRealSleepCompletesAndLosesToNothing) {
  Runtime rt(RuntimeOptions{.worker_threads = 1});
  auto clock = std::make_shared<SystemClock>();
  const auto before = clock->now();
  auto r = testing::run_on(rt, [clock]() -> awaitable<std::size_t> {
    // The index is the position of the sleep that finished first, so 1 means the 1ms one. The
    // hour-long loser must not hold up the result.
    auto r = co_await select(clock->sleep_for(1h), clock->sleep_for(1ms));
    co_return r.index();
  });
  EXPECT_EQ(r, 1u);
  // Only a lower bound is checked, as a real timer may fire late but not early.
  EXPECT_GE(clock->now() - before, 1ms);
  const auto wall = clock->wall_now();
  EXPECT_LT(std::chrono::abs(wall - std::chrono::system_clock::now()), 1min);
}

// A fast clock wakes a sleeper once its own time has reached the deadline, and its
// monotonic and wall times move together at the scale.
TEST(ScaledClockTest, SleepsEndAtTheScaledDeadlineAndBothTimesMoveTogether) {
  Runtime rt(RuntimeOptions{.worker_threads = 1});
  auto clock = std::make_shared<ScaledClock>(1000.0);
  const auto before = clock->now();
  const auto wall_before = clock->wall_now();
  const auto real_before = std::chrono::steady_clock::now();
  auto r = testing::run_on(rt, [clock]() -> awaitable<std::size_t> {
    // 10 min at a thousand times real time is 0.6 s; the hour never comes.
    auto r = co_await select(clock->sleep_for(1000h), clock->sleep_for(10min));
    co_return r.index();
  });
  EXPECT_EQ(r, 1u);
  const auto moved = clock->now() - before;
  EXPECT_GE(moved, 10min);
  EXPECT_LT(std::chrono::steady_clock::now() - real_before, moved);
  // The two times are read one after the other, and at this scale a real millisecond between reads
  // counts as a second, so 5s allows for about 5 ms.
  EXPECT_LT(std::chrono::abs((clock->wall_now() - wall_before) - (clock->now() - before)), 5s);
  EXPECT_THROW(ScaledClock(0.0), std::invalid_argument);
}

// Two clocks given the same start tell the same times however far apart they were made,
// and a start in the past has already moved the scaled time on by the scale.
TEST(ScaledClockTest, ClocksWithOneStartShareTheirTimeline) {
  const auto started = std::chrono::system_clock::now() - 2s;
  ScaledClock first(60.0, started);
  ScaledClock second(60.0, started);
  // At sixty times real time, one scaled second is about 17 ms, which is the room left for the gap
  // between the two reads.
  EXPECT_LT(std::chrono::abs(first.now() - second.now()), 1s);
  EXPECT_LT(std::chrono::abs(first.wall_now() - second.wall_now()), 1s);
  // Two real seconds at sixty times: two minutes after the start.
  EXPECT_GE(first.wall_now() - started, 119s);
  // 150 scaled seconds are 2.5 real ones, leaving about half a second for the test itself to run.
  EXPECT_LT(first.wall_now() - started, 150s);
}

}  // namespace
}  // namespace tarnel
