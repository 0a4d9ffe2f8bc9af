// Runtime: workers, spawn, the blocking pool, shutdown.
#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/clock_manual.h"
#include "base/notify.h"
#include "base/oneshot.h"
#include "base/queue.h"
#include "base/runtime_blocking_pool.h"
#include "base/watch.h"
#include "runtime_test_fixture.h"

namespace tarnel {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::run_on;

// Waits (really) until `done` holds; only for state that other threads reach promptly.
bool eventually(const std::function<bool()>& done) {
  // Polls every millisecond for up to ten seconds, so a condition that never holds ends in a
  // failed test and not in a hang.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

TEST(RuntimeTest, WorkerCountIsInjectableAndDefaultsToOnePerCore) {
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of one.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(Runtime().worker_count(), cores);
  EXPECT_EQ(Runtime(RuntimeOptions{.worker_threads = 3}).worker_count(), 3u);
}

TEST(RuntimeTest, TasksRunOnTheWorkersAndCapturesOfASpawnedLambdaLiveAsLongAsTheTask) {
  Runtime rt(RuntimeOptions{.worker_threads = 2});
  EXPECT_FALSE(rt.on_worker_thread());
  auto [tx, rx] = make_oneshot<std::string>();
  auto payload = std::make_shared<std::string>("kept alive");
  Notify go;
  // The task gets its own reference to the payload and its own copy of go, which still receives
  // the notify sent through the original.
  rt.spawn([&rt, payload, go, tx = std::move(tx)]() mutable -> awaitable<void> {
    co_await go.wait();  // suspended: the lambda object is no longer on anyone's stack
    tx.send(*payload + (rt.on_worker_thread() ? " on a worker" : " elsewhere"));
  });
  // Leaves the copy in the lambda as the only owner. If the captures died before the task did, the
  // task would read a freed string.
  payload.reset();
  go.notify();
  auto got = run_on(
      rt, [&]() -> awaitable<std::optional<std::string>> { co_return co_await rx.receive(); });
  EXPECT_EQ(got, "kept alive on a worker");
}

TEST(RuntimeTest, ManyTasksFromManyThreadsAllRun) {
  Runtime rt(RuntimeOptions{.worker_threads = 4});
  constexpr int kTasks = 2000;
  std::atomic<int> ran{0};
  auto [tx, rx] = make_queue<int>();
  std::vector<std::thread> spawners;
  for (int s = 0; s < 4; ++s) {
    // Each thread takes its own copy of the sender and each task another, so the queue stays open
    // until the last task has let go.
    spawners.emplace_back([&, tx = tx] {
      for (int i = 0; i < kTasks / 4; ++i) {
        rt.spawn([&ran, tx]() -> awaitable<void> {
          ++ran;
          tx.send(1);
          co_return;
        });
      }
    });
  }
  // Gives up the test's own sender. While it lived, the queue would never close and the counting
  // loop below would wait forever.
  tx = {};
  for (auto& t : spawners) t.join();
  // receive yields none once the queue is empty and all senders are gone, so n ends as the number
  // of tasks that sent.
  int received = run_on(rt, [&]() -> awaitable<int> {
    int n = 0;
    while (co_await rx.receive()) ++n;
    co_return n;
  });
  EXPECT_EQ(received, kTasks);
  // Each task counts itself before it sends, so after 2000 received items the counter is complete.
  EXPECT_EQ(ran.load(), kTasks);
}

TEST(RuntimeTest, ATaskAndWhatItStartsShareAWorkerAndOutsideStartsAreDealtOutInTurn) {
  Runtime rt(RuntimeOptions{.worker_threads = 4});
  // Started from the test thread: one task per worker, each on a thread of its own.
  std::mutex mutex;
  // Tasks insert from different workers at once, hence the mutex. Four tasks dealt to four workers
  // must leave four distinct ids; two on one worker would leave fewer.
  std::set<std::thread::id> outside;
  auto [tx, rx] = make_queue<int>();
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&, tx]() -> awaitable<void> {
      {
        std::lock_guard lock(mutex);
        outside.insert(std::this_thread::get_id());
      }
      tx.send(1);
      co_return;
    });
  }
  // Drops the last sender outside the tasks, so the loop below ends when all four are done.
  tx = {};
  run_on(rt, [&]() -> awaitable<void> {
    while (co_await rx.receive()) {
    }
  });
  // Read without the lock because each task inserts its id before it sends or releases its sender.
  EXPECT_EQ(outside.size(), 4u);

  // Started from a task: the child and the tasks it hands work to stay on the parent's thread,
  // also after waits (the notified task resumes where it was started, not where it was woken).
  auto threads = run_on(rt, [&rt]() -> awaitable<std::vector<std::thread::id>> {
    auto [ctx, crx] = make_queue<std::thread::id>();
    Notify ping;
    // ping and ctx are copied into the child, so both tasks work on the same signal and the same
    // queue.
    rt.spawn([ping, ctx]() -> awaitable<void> {
      for (int i = 0; i < 3; ++i) {
        co_await ping.wait();
        ctx.send(std::this_thread::get_id());
      }
    });
    // The parent's id goes first and the child adds one for each of three wakeups, which makes the
    // four entries checked below.
    std::vector<std::thread::id> seen{std::this_thread::get_id()};
    for (int i = 0; i < 3; ++i) {
      ping.notify();
      // Waiting for the answer before the next notify makes three separate wakeups. The parent
      // still holds ctx, so the queue cannot close and the result can be dereferenced.
      seen.push_back(*co_await crx.receive());
    }
    co_return seen;
  });
  ASSERT_EQ(threads.size(), 4u);
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
}

// --- blocking calls ----------------------------------------------------------------------

TEST(RuntimeBlockingTest, BlockingCallRunsOffTheWorkersAndReturnsItsValue) {
  Runtime rt(RuntimeOptions{.worker_threads = 2});
  EXPECT_EQ(rt.blocking_pool().thread_count(), 0u) << "no thread before the first call";
  struct Where {
    bool task_on_worker;
    bool call_on_worker;
    bool call_on_pool;
    int value;
  };
  Where w = run_on(rt, [&]() -> awaitable<Where> {
    Where w{};
    w.task_on_worker = rt.on_worker_thread();
    // The callable writes to w by reference from a pool thread. That works because w lives in the
    // coroutine, which stays suspended until the call has returned.
    w.value = co_await rt.blocking([&] {
      w.call_on_worker = rt.on_worker_thread();
      w.call_on_pool = rt.blocking_pool().on_pool_thread();
      return 42;
    });
    co_return w;
  });
  EXPECT_TRUE(w.task_on_worker);
  EXPECT_FALSE(w.call_on_worker);
  EXPECT_TRUE(w.call_on_pool);
  EXPECT_EQ(w.value, 42);
}

TEST(RuntimeBlockingTest, BlockingCallRethrowsInTheTaskAndTakesMoveOnlyCallables) {
  Runtime rt(RuntimeOptions{.worker_threads = 1});
  std::string caught = run_on(rt, [&]() -> awaitable<std::string> {
    try {
      // The exception is thrown on a pool thread but has to surface at this co_await, where the
      // task's own handler can catch it.
      co_await rt.blocking([] { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "nothing";
  });
  EXPECT_EQ(caught, "disk gone");
  // The unique_ptr makes the lambda below move-only, so any copy on the way to the pool would fail
  // to compile.
  auto owned = std::make_unique<int>(5);
  int v = run_on(rt, [&]() -> awaitable<int> {
    auto call = [p = std::move(owned)] { return *p * 2; };  // named: GCC 12 note in runtime.h
    co_return co_await rt.blocking(std::move(call));
  });
  EXPECT_EQ(v, 10);
}

TEST(BlockingPoolTest, ThreadsStartOnlyForWorkNoIdleThreadTakes) {
  BlockingPool pool(8);
  EXPECT_EQ(pool.thread_count(), 0u);
  for (int i = 0; i < 5; ++i) {
    std::promise<void> done;
    pool.submit([&] { done.set_value(); });
    done.get_future().wait();
    // The call has ended, but its thread may not have gone idle yet. Submitting again too early
    // could start a second thread and spoil the count.
    ASSERT_TRUE(eventually([&] { return pool.idle_thread_count() == 1; }));
  }
  EXPECT_EQ(pool.thread_count(), 1u) << "sequential calls reuse the idle thread";
}

TEST(BlockingPoolTest, GrowsUpToTheCapAndQueuesTheRest) {
  // With seven calls and a cap of three, three run and block while four have to wait in the queue.
  constexpr std::size_t kCap = 3;
  BlockingPool pool(kCap);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0}, finished{0}, most{0};
  for (int i = 0; i < 7; ++i) {
    pool.submit([&] {
      int now = ++running;
      // Raises most to now unless it is already as high. A failed exchange reloads prev, so the
      // loop ends once another thread has stored an equal or larger value.
      for (int prev = most; prev < now && !most.compare_exchange_weak(prev, now);) {
      }
      std::unique_lock lock(m);
      // Holds each call until the release, so that calls pile up and the pool has a reason to grow
      // to its cap.
      cv.wait(lock, [&] { return release; });
      --running;
      ++finished;
    });
  }
  ASSERT_TRUE(eventually([&] { return running == static_cast<int>(kCap); }));
  EXPECT_EQ(pool.thread_count(), kCap);
  {
    std::lock_guard lock(m);
    // Set under the mutex, so a waiter cannot check the flag, miss the notify and then sleep for
    // good.
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(eventually([&] { return finished == 7; }));
  // All seven have finished, so the queued four did run, and yet no more than three were ever
  // running together.
  EXPECT_EQ(most.load(), static_cast<int>(kCap));
  EXPECT_EQ(pool.thread_count(), kCap);
}

TEST(BlockingPoolTest, IdleThreadsEndAfterTheKeepAlive) {
  BlockingPool pool(4, 1ms);
  // Both calls must be running at the same time; otherwise the second could reuse the first one's
  // thread and the count would be 1.
  std::latch started(2);
  std::latch go(1);
  for (int i = 0; i < 2; ++i) {
    pool.submit([&] {
      started.count_down();
      go.wait();
    });
  }
  started.wait();
  // Both threads are still held by go, so the short keep-alive cannot end them before this check.
  EXPECT_EQ(pool.thread_count(), 2u);
  go.count_down();
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  std::promise<void> again;
  EXPECT_TRUE(pool.submit([&] { again.set_value(); })) << "a new thread starts after the old ended";
  again.get_future().wait();
}

TEST(BlockingPoolTest, ShutdownDropsQueuedCallsAndTheirTasksLearnIt) {
  // One thread at most, so the call that waits on go keeps the next one in the queue.
  auto pool = std::make_unique<BlockingPool>(1);
  boost::asio::io_context io;
  std::latch started(1);
  std::latch go(1);
  pool->submit([&] {
    started.count_down();
    go.wait();
  });
  started.wait();
  std::string outcome;
  // The loop is driven by hand from the test thread, so outcome is written only inside io.poll.
  spawn(io.get_executor(), [&]() -> awaitable<void> {
    try {
      co_await run_blocking(*pool, [] { return 1; });
      outcome = "ran";
    } catch (const std::runtime_error& e) {
      outcome = e.what();
    }
  });
  io.poll();  // the call is queued behind the running one
  // Shutdown gets a thread of its own, which leaves the test thread free to open the latch for the
  // running call.
  std::thread stopper([&] { pool->shutdown(); });
  // Shutdown has begun once submit refuses; only then let the running call end.
  ASSERT_TRUE(eventually([&] { return !pool->submit([] {}); }));
  go.count_down();
  stopper.join();
  // Clears a stopped state left by the earlier poll; in that state the next poll would return
  // without running the waiting task.
  io.restart();
  io.poll();
  EXPECT_EQ(outcome, "blocking call dropped: the pool was shut down");
}

// --- shutdown ----------------------------------------------------------------------------

TEST(RuntimeShutdownTest, DestroysTasksStillWaitingWithoutLeaks) {
  // Under LeakSanitizer this fails if a waiting task (or a cycle through it) survives.
  auto clock = std::make_shared<ManualClock>();
  // The sender stays outside the runtime's scope so that it can show, afterwards, whether the task
  // with the receiver is gone.
  auto [outside_tx, outside_rx] = make_queue<int>();
  {
    Runtime rt(RuntimeOptions{.worker_threads = 2});
    auto [tx, rx] = make_queue<std::string>();
    auto [wtx, wrx] = make_watch<int>(0);
    auto [otx, orx] = make_oneshot<int>();
    Notify never;
    // Each task owns both ends of its own channel: a cycle only the runtime can break.
    rt.spawn([tx, rx = std::move(rx)]() mutable -> awaitable<void> { co_await rx.receive(); });
    rt.spawn([wtx, wrx = std::move(wrx)]() mutable -> awaitable<void> { co_await wrx.next(); });
    rt.spawn([otx = std::move(otx), orx = std::move(orx)]() mutable -> awaitable<void> {
      co_await orx.receive();
    });
    rt.spawn([never]() -> awaitable<void> { co_await never.wait(); });
    rt.spawn([clock]() -> awaitable<void> { co_await clock->sleep_for(1h); });
    auto real = std::make_shared<SystemClock>();
    rt.spawn([real]() -> awaitable<void> { co_await real->sleep_for(1h); });
    rt.spawn([rx = std::move(outside_rx)]() mutable -> awaitable<void> { co_await rx.receive(); });
    std::latch in_call(1);
    std::latch release(1);
    rt.spawn([&]() -> awaitable<void> {
      co_await rt.blocking([&] {
        in_call.count_down();
        release.wait();
      });
    });
    // Shutdown should meet tasks that are really waiting: one sleeper on the manual clock here,
    // and a blocking call in progress on the next line.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    in_call.wait();
    // Opens the latch a little later from another thread, because this one will be inside join,
    // which cannot return while the call is held.
    std::thread unblock([&] {
      std::this_thread::sleep_for(5ms);
      release.count_down();
    });
    // The latches are declared after rt and are destroyed before it, so the blocking call that
    // uses them has to be over before the scope ends.
    rt.stop();
    rt.join();  // waits for the running blocking call
    unblock.join();
  }
  EXPECT_TRUE(outside_tx.is_closed()) << "the task holding the receiver was destroyed";
  EXPECT_FALSE(outside_tx.send(1));
  clock->advance(2h);  // nothing left to wake, nothing posted to a dead runtime
}

TEST(RuntimeShutdownTest, TasksWaitingOnAnotherWorkersTimersAreDestroyedWithoutLeaks) {
  // Each worker has its own loop; a task can wait on a timer of another worker's loop, which
  // then owns the task. Under AddressSanitizer this fails if either loop's teardown touches
  // the other's freed parts.
  auto held = std::make_shared<int>(0);
  // Watches without owning: it expires only when both tasks, and the copies of held inside them,
  // have been destroyed.
  std::weak_ptr<int> watch = held;
  {
    Runtime rt(RuntimeOptions{.worker_threads = 2});
    // From the test thread the two timers and the two tasks are dealt out to both loops in
    // turn, so each task waits on one timer of its own loop and holds one of the other.
    auto first = std::make_shared<boost::asio::steady_timer>(rt.executor());
    auto second = std::make_shared<boost::asio::steady_timer>(rt.executor());
    std::latch waiting(2);
    // The second pair is the first one swapped, so each task waits on the timer that the other
    // merely holds.
    for (auto [timer, other] : {std::pair{first, second}, std::pair{second, first}}) {
      rt.spawn([&waiting, timer, other, held]() -> awaitable<void> {
        timer->expires_after(1h);
        waiting.count_down();
        co_await timer->async_wait(boost::asio::use_awaitable);
      });
    }
    waiting.wait();
    // From here on only the tasks keep held and the two timers alive, so their lifetime depends on
    // the runtime's teardown alone.
    held.reset();
    first.reset();
    second.reset();
  }
  EXPECT_TRUE(watch.expired()) << "the waiting tasks were destroyed";
}

TEST(RuntimeShutdownTest, SendsFromAnotherThreadRacingTheShutdownAreSafe) {
  // The outcome depends on thread timing, so the race is repeated to meet different interleavings.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto [tx, rx] = make_queue<int>();
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> stop{false};
    std::promise<void> refused;
    auto sender_refused = refused.get_future();
    // Sends until the queue refuses: the receiving task is gone.
    std::thread sender([&stop, &refused, tx = std::move(tx)] {
      while (!stop) {
        if (!tx.send(1)) {
          refused.set_value();
          return;
        }
      }
    });
    {
      Runtime rt(RuntimeOptions{.worker_threads = 2});
      auto [btx, brx] = make_queue<int>();
      // A task whose destruction drops the last sender of another waiting task.
      rt.spawn([btx, rx = std::move(rx), held]() mutable -> awaitable<void> {
        while (co_await rx.receive()) {
        }
      });
      rt.spawn(
          [brx = std::move(brx), held]() mutable -> awaitable<void> { co_await brx.receive(); });
      held.reset();
      // Gives the tasks and the sender a moment to get going, so that the runtime is torn down
      // amid traffic.
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(watch.expired()) << "both tasks were destroyed with the runtime";
    // The wait is bounded so that a missing refusal is reported as a failure instead of hanging
    // the test.
    EXPECT_EQ(sender_refused.wait_for(10s), std::future_status::ready)
        << "the sender was never told the receiver is gone";
    // Has to come before join, which would otherwise never return for a sender that was not
    // refused.
    stop = true;
    sender.join();
    if (::testing::Test::HasFailure()) break;
  }
}

// --- escaped exceptions ------------------------------------------------------------------

awaitable<void> throws_after(std::shared_ptr<ManualClock> clock) {
  // Suspends first, so the exception comes from a resumed task and not from the call that started
  // it. The clock is passed by value and so lives in the coroutine.
  co_await clock->sleep_for(1s);
  throw std::runtime_error("invariant broken");
}

TEST(RuntimeDeathTest, ExceptionEscapingATaskEndsTheProcessWithOneMessage) {
  // This style runs the test binary afresh for the child process instead of going on after a bare
  // fork, which matters for code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sleeper must be registered before the clock moves, or the advance would wake nothing. The
  // long sleep at the end only gives the worker time to end the process.
  EXPECT_DEATH(
      {
        Runtime rt(RuntimeOptions{.worker_threads = 2});
        auto clock = std::make_shared<ManualClock>();
        rt.spawn(throws_after(clock));
        clock->wait_for_sleepers(1);
        clock->advance(1s);
        std::this_thread::sleep_for(60s);
      },
      "tarnel: fatal: a task ended with an unhandled exception: invariant broken");
}

TEST(RuntimeDeathTest, ExceptionEscapingATaskOnAnotherExecutorEndsTheProcessToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No Runtime is involved here, so the message must come from spawn on a plain io_context.
  EXPECT_DEATH(
      {
        boost::asio::io_context io;
        spawn(io.get_executor(), []() -> awaitable<void> {
          // The unreachable co_return below makes this lambda a coroutine; without it the throw
          // would happen in an ordinary call, before there is a task.
          throw std::logic_error("bad state");
          co_return;
        });
        io.run();
      },
      "a task ended with an unhandled exception: bad state");
}

}  // namespace
}  // namespace tarnel
