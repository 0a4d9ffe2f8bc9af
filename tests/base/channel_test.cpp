// Queue, latest-value (watch), one-shot and notify semantics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock_manual.h"
#include "base/notify.h"
#include "base/oneshot.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "base/watch.h"
#include "runtime_test_fixture.h"

namespace tarnel {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::IoTest;

// --- queue -------------------------------------------------------------------------------

class QueueTest : public IoTest {};

TEST_F(QueueTest, ReceiverGetsItemsInOrderAndWaitsForMore) {
  auto [tx, rx] = make_queue<std::string>();
  std::vector<std::string> got;
  // The closure is handed over uncalled. A lambda coroutine reads its captures from the closure,
  // not from its own frame, so the closure has to live as long as the coroutine runs.
  start([&, rx = std::move(rx)]() mutable -> awaitable<void> {
    while (auto item = co_await rx.receive()) got.push_back(*item);
    got.push_back("end");
  });
  tx.send("a");
  tx.send("b");
  settle();
  // No "end" yet: an empty queue with a live sender makes the task wait and does not finish it.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  tx.send("c");
  settle();
  EXPECT_EQ(got.back(), "c");
  tx = QueueSender<std::string>();  // the last sender goes
  settle();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "end"}));
}

// One row of the table: how many senders share the queue and how much is in it when they go.
struct EndCase {
  const char* name;
  int extra_senders;      // copies of the sender, all dropped
  int items_before_drop;  // still delivered after the senders are gone
};

class QueueEndTest : public QueueTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(QueueEndTest, ReceiveEndsOnlyOnceEverySenderIsGoneAndTheQueueIsDrained) {
  const EndCase c = GetParam();
  auto [tx, rx] = make_queue<int>();
  // With extra_senders at 0 this is empty and tx is the only sender; with 2 there are three in
  // all.
  std::vector<QueueSender<int>> senders(c.extra_senders, tx);
  for (int i = 0; i < c.items_before_drop; ++i) tx.send(i);
  int received = 0;
  bool ended = false;
  // The loop tests whether there is an item, not its value, so the first item, 0, does not end it.
  start([&, rx = std::move(rx)]() mutable -> awaitable<void> {
    while (co_await rx.receive()) ++received;
    ended = true;
  });
  settle();
  tx = {};
  settle();
  // Dropping tx ends the queue only if it was the last sender. In the cases with copies the task
  // must still be waiting here, and ends after the clear below.
  EXPECT_EQ(ended, c.extra_senders == 0);
  senders.clear();
  settle();
  EXPECT_TRUE(ended);
  EXPECT_EQ(received, c.items_before_drop);
}

// The last argument names the cases. gtest takes letters, digits and underscores there and wants
// each name once.
INSTANTIATE_TEST_SUITE_P(Cases, QueueEndTest,
                         ::testing::Values(EndCase{"one_sender_empty", 0, 0},
                                           EndCase{"one_sender_with_items", 0, 3},
                                           EndCase{"three_senders_empty", 2, 0},
                                           EndCase{"three_senders_with_items", 2, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueueTest, SendAfterTheReceiverIsGoneIsDroppedSilently) {
  auto [tx, rx] = make_queue<std::shared_ptr<int>>();
  // A shared pointer as the item lets its use count show whether the queue still holds a copy: 2
  // while queued, 1 once freed.
  auto queued = std::make_shared<int>(1);
  tx.send(queued);
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  // A structured binding lives until the test ends, so the receiver was moved into a block of its
  // own to destroy it early.
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(queued.use_count(), 1) << "items still queued are freed with the receiver";
  auto late = std::make_shared<int>(2);
  EXPECT_FALSE(tx.send(late));
  // The refused item was not kept anywhere: only the test's own pointer is left.
  EXPECT_EQ(late.use_count(), 1);
  EXPECT_FALSE(QueueSender<int>().send(1)) << "a detached sender drops everything";
}

TEST_F(QueueTest, TryReceiveNeverWaits) {
  auto [tx, rx] = make_queue<int>();
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  tx.send(7);
  EXPECT_EQ(rx.try_receive(), 7);
  // Nothing to take is not the end of the queue: the sender is alive, and the answer is the same
  // as before the 7.
  EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST_F(QueueTest, ReceiverThatAlwaysFindsItemsStillLetsOtherTasksRun) {
  auto [tx, rx] = make_queue<int>();
  // Everything is queued before the task starts, so no receive has to wait for data. Only a
  // receive that gives way now and then lets the second task in.
  for (int i = 0; i < 1000; ++i) tx.send(i);
  int drained = 0;
  std::optional<int> drained_when_other_ran;
  start([&, rx = std::move(rx)]() mutable -> awaitable<void> {
    while (co_await rx.receive()) ++drained;
  });
  start([&]() -> awaitable<void> {
    drained_when_other_ran = drained;
    co_return;
  });
  settle();
  EXPECT_EQ(drained, 1000);
  ASSERT_TRUE(drained_when_other_ran.has_value());
  // A count of 1000 would mean that the first task held the thread until the queue was empty.
  EXPECT_LT(*drained_when_other_ran, 1000);
}

TEST(QueueThreads, ManyProducerThreadsReachOneTaskWithNothingLostAndOrderKeptPerSender) {
  constexpr int kProducers = 4;
  constexpr int kItems = 2000;
  Runtime rt(RuntimeOptions{.worker_threads = 2});
  auto [tx, rx] = make_queue<std::pair<int, int>>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each thread owns a copy of the sender, which goes away with the thread's function.
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < kItems; ++i) tx.send({p, i});
    });
  }
  // The test's own sender has to go as well, or the receive loop below would wait for ever after
  // the last item.
  tx = {};
  auto counts = testing::run_on(rt, [rx = std::move(rx)]() mutable -> awaitable<std::vector<int>> {
    std::vector<int> next(kProducers, 0);
    while (auto item = co_await rx.receive()) {
      auto [p, i] = *item;
      // Items of different producers may mix, so the order is checked for each producer alone.
      // next[p] is both the number expected next and the count so far.
      if (i != next[p]) throw std::runtime_error("out of order");
      ++next[p];
    }
    co_return next;
  });
  for (auto& t : producers) t.join();
  EXPECT_EQ(counts, std::vector<int>(kProducers, kItems));
}

// --- watch (latest value) ----------------------------------------------------------------

class WatchTest : public IoTest {};

TEST_F(WatchTest, NextWaitsForANewerValueAndSkipsToTheNewest) {
  auto [tx, rx] = make_watch<int>(0);
  EXPECT_EQ(rx.get(), 0);
  std::vector<int> seen;
  start([&, rx = std::move(rx)]() mutable -> awaitable<void> {
    while (auto v = co_await rx.next()) seen.push_back(*v);
    seen.push_back(-1);
  });
  settle();
  EXPECT_TRUE(seen.empty()) << "the initial value counts as seen";
  tx.send(1);
  tx.send(2);
  tx.send(3);
  settle();
  // The task did not run between the three sends, so 1 and 2 were overwritten before it looked.
  EXPECT_EQ(seen, (std::vector<int>{3}));
  tx.send(4);
  tx = {};  // the unseen 4 still arrives, then the end
  settle();
  EXPECT_EQ(seen, (std::vector<int>{3, 4, -1}));
}

TEST_F(WatchTest, EveryReceiverSeesEachChangeOnItsOwn) {
  auto [tx, rx] = make_watch<std::string>("idle");
  // The copy keeps its own mark of what it has seen, starting from that of rx.
  auto copy = rx;
  tx.send("taxi");
  auto late = tx.subscribe();  // made after "taxi": has seen it
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(copy.has_changed());
  EXPECT_FALSE(late.has_changed());
  // Reading with get() also marks the value as seen, as the next check shows.
  EXPECT_EQ(rx.get(), "taxi");
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(copy.has_changed()) << "reading one receiver marks nothing on another";

  std::vector<std::string> a, b;
  start([&, r = std::move(copy)]() mutable -> awaitable<void> {
    while (auto v = co_await r.next()) a.push_back(*v);
  });
  start([&, r = std::move(late)]() mutable -> awaitable<void> {
    while (auto v = co_await r.next()) b.push_back(*v);
  });
  // Lets the first task pick up "taxi". Without this step "climb" would replace it unread and a
  // would hold one entry.
  settle();
  tx.send("climb");
  settle();
  tx = {};
  settle();
  EXPECT_EQ(a, (std::vector<std::string>{"taxi", "climb"}));
  EXPECT_EQ(b, (std::vector<std::string>{"climb"}));
}

TEST_F(WatchTest, SenderKeepsTheValueWithoutReceivers) {
  auto [tx, rx] = make_watch<int>(1);
  { auto gone = std::move(rx); }
  tx.send(5);
  EXPECT_EQ(tx.get(), 5);
  // The value lives with the sender's side, so a receiver made later starts with the 5 that nobody
  // was there to receive.
  EXPECT_EQ(tx.subscribe().get(), 5);
}

TEST(WatchThreads, SendsFromAnotherThreadEndWithTheLastValue) {
  Runtime rt(RuntimeOptions{.worker_threads = 2});
  auto [tx, rx] = make_watch<int>(0);
  // The only sender moves into the thread, so the watch ends when the writer is done and the loop
  // below can finish.
  std::thread writer([tx = std::move(tx)] {
    for (int i = 1; i <= 5000; ++i) tx.send(i);
  });
  int last = testing::run_on(rt, [rx = std::move(rx)]() mutable -> awaitable<int> {
    int last = 0;
    while (auto v = co_await rx.next()) {
      // Values may be skipped but must rise. An equal one fails too, since it would mean the same
      // value was delivered twice.
      if (*v <= last) throw std::runtime_error("went back");
      last = *v;
    }
    co_return last;
  });
  writer.join();
  // The last value must arrive even if the sender was gone before the task looked.
  EXPECT_EQ(last, 5000);
}

// --- one-shot ----------------------------------------------------------------------------

class OneShotTest : public IoTest {};

// The two flags give four cases: the sender acts before or during the receive, and it either sends
// or is dropped.
struct OneShotCase {
  const char* name;
  bool send_before_receive;
  bool drop_sender_unsent;
  std::optional<int> expected;
};

class OneShotOutcomeTest : public OneShotTest, public ::testing::WithParamInterface<OneShotCase> {};

TEST_P(OneShotOutcomeTest, ReceiverGetsTheValueOrLearnsTheSenderWasDropped) {
  const OneShotCase c = GetParam();
  auto [tx, rx] = make_oneshot<int>();
  // Owns the sender, so after a send it stays alive to the end of the test and the value cannot be
  // mistaken for a dropped sender.
  auto act = [&, tx = std::move(tx)]() mutable {
    if (c.drop_sender_unsent) {
      auto gone = std::move(tx);
    } else {
      EXPECT_TRUE(tx.send(42));
    }
  };
  if (c.send_before_receive) act();
  // The outer optional tells whether receive has returned, the inner one what it answered. A
  // dropped sender gives a filled outer and an empty inner one.
  std::optional<std::optional<int>> got;
  start([&, rx = std::move(rx)]() mutable -> awaitable<void> { got = co_await rx.receive(); });
  settle();
  if (!c.send_before_receive) {
    EXPECT_FALSE(got.has_value()) << "receive waits for the sender";
    act();
    settle();
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneShotOutcomeTest,
    ::testing::Values(OneShotCase{"sent_before_receive", true, false, 42},
                      OneShotCase{"sent_while_waiting", false, false, 42},
                      OneShotCase{"dropped_before_receive", true, true, std::nullopt},
                      OneShotCase{"dropped_while_waiting", false, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OneShotTest, SendAfterTheReceiverIsGoneReturnsFalse) {
  auto [tx, rx] = make_oneshot<std::shared_ptr<int>>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto value = std::make_shared<int>(1);
  EXPECT_FALSE(tx.send(value));
  // A refused value is let go, so the caller's pointer is the only one left.
  EXPECT_EQ(value.use_count(), 1);
}

TEST_F(OneShotTest, SendingTwiceIsAProgrammingError) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_TRUE(tx.send(1));
  // Closed although the receiver still exists: one send uses the sender up. Sending again throws,
  // while sending to a receiver that is gone just returns false.
  EXPECT_TRUE(tx.is_closed());
  EXPECT_THROW(tx.send(2), std::logic_error);
}

// --- notify ------------------------------------------------------------------------------

class NotifyTest : public IoTest {};

TEST_F(NotifyTest, NotifyBeforeTheWaitIsKeptAndRepeatedNotifiesCoalesce) {
  Notify n;
  n.notify();
  n.notify();
  n.notify();
  int wakes = 0;
  // The task holds a copy of n, yet the notifies above and below reach it: copies share one state.
  start([&, n]() -> awaitable<void> {
    for (;;) {
      co_await n.wait();
      ++wakes;
    }
  });
  settle();
  // The three early notifies left a single wake-up. The first wait took it and the second is
  // waiting.
  EXPECT_EQ(wakes, 1);
  n.notify();
  settle();
  EXPECT_EQ(wakes, 2);
}

TEST_F(NotifyTest, EachNotifyWakesOneWaiter) {
  Notify n;
  int woken = 0;
  for (int i = 0; i < 2; ++i) {
    start([&, n]() -> awaitable<void> {
      co_await n.wait();
      ++woken;
    });
  }
  settle();
  EXPECT_EQ(woken, 0);
  n.notify();
  settle();
  // One of the two has woken; which one is left open.
  EXPECT_EQ(woken, 1);
  n.notify();
  settle();
  EXPECT_EQ(woken, 2);
}

TEST(NotifyThreads, NotifyFromAThreadWithoutExecutorWakesTheTask) {
  Runtime rt(RuntimeOptions{.worker_threads = 2});
  Notify n;
  std::atomic<bool> waiting{false};
  auto woken = std::make_shared<std::promise<void>>();
  auto woken_future = woken->get_future();
  rt.spawn([&waiting, n, woken]() -> awaitable<void> {
    // Set just before the wait, so the other thread may notify before the task is really waiting.
    // The notify is then kept, and the wait finds it.
    waiting = true;
    co_await n.wait();
    woken->set_value();
  });
  std::thread other([&] {
    while (!waiting) std::this_thread::yield();
    n.notify();
  });
  other.join();
  // The time limit turns a lost wake-up into a failure instead of a test that hangs.
  EXPECT_EQ(woken_future.wait_for(10s), std::future_status::ready) << "the task was not woken";
}

// --- cancellation safety: a wait that loses a select loses nothing ----------------------

class LosingWaitTest : public IoTest {
 protected:
  // Time moves only on advance, so a test can make the sleep and the other event ready before the
  // task runs again.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(LosingWaitTest, NotificationArrivingAsTheWaitLosesIsKept) {
  Notify n;
  std::vector<int> winners;
  start([&, n]() -> awaitable<void> {
    // The index tells the winner: 0 is the sleep, 1 the wait.
    auto r = co_await select(clock->sleep_for(1s), n.wait());
    winners.push_back(static_cast<int>(r.index()));
    co_await n.wait();  // the notify that lost the race is still there
    winners.push_back(9);
  });
  settle();
  clock->advance(1s);  // the sleep completes first...
  n.notify();          // ...and the wait in the same instant
  settle();
  // The 9 appears only if the second wait returned, which needs the notify to have outlived the
  // cancelled wait.
  EXPECT_EQ(winners, (std::vector<int>{0, 9}));
}

TEST_F(LosingWaitTest, ItemArrivingAsTheReceiveLosesStaysQueued) {
  auto [tx, rx] = make_queue<int>();
  std::vector<int> log;
  start([&, rx = std::move(rx)]() mutable -> awaitable<void> {
    auto r = co_await select(clock->sleep_for(1s), rx.receive());
    log.push_back(static_cast<int>(r.index()));
    auto item = co_await rx.receive();
    // -1 would stand for an ended queue; the 77 must come from this second receive.
    log.push_back(item.value_or(-1));
  });
  settle();
  clock->advance(1s);
  tx.send(77);
  settle();
  EXPECT_EQ(log, (std::vector<int>{0, 77}));
}

TEST_F(LosingWaitTest, WatchValueArrivingAsNextLosesStaysUnseen) {
  auto [tx, rx] = make_watch<int>(0);
  std::vector<int> log;
  start([&, rx = std::move(rx)]() mutable -> awaitable<void> {
    auto r = co_await select(clock->sleep_for(1s), rx.next());
    log.push_back(static_cast<int>(r.index()));
    // 1 means that the cancelled next() did not mark the 5 as seen.
    log.push_back(rx.has_changed() ? 1 : 0);
  });
  settle();
  clock->advance(1s);
  tx.send(5);
  settle();
  EXPECT_EQ(log, (std::vector<int>{0, 1}));
}

TEST_F(LosingWaitTest, LoopThatKeepsTimingOutStillGetsTheNotification) {
  // Each round leaves a cancelled wait behind; they must neither pile up nor eat the wake-up.
  Notify n;
  int rounds = 0;
  start([&, n]() -> awaitable<void> {
    for (;;) {
      co_await select(clock->sleep_for(1s), n.wait());
      ++rounds;
    }
  });
  settle();
  // Settling at each step lets the loop start its next one-second sleep, so 1000 s make exactly
  // 1000 rounds.
  clock->advance(1000s, [&] { settle(); });
  EXPECT_EQ(rounds, 1000);
  n.notify();
  settle();
  // Had one of the 1000 cancelled waits taken the notify, the count would have stayed at 1000.
  EXPECT_EQ(rounds, 1001);
}

// Two channels that both hold a value when the select looks at them: one branch wins, and the
// other channel must still hold its value afterwards. Every pair of channel kinds, with the
// values there before the select starts or arriving together while it waits.
class RacedChannel {
 public:
  virtual ~RacedChannel() = default;
  // Called once for each channel, as a one-shot throws on a second send.
  virtual void make_ready(int value) = 0;
  // The channel's own wait, answering the value received (-1 for an ended channel).
  virtual awaitable<int> wait() = 0;
};

// A queue, watch or one-shot: a sender and a receiver whose wait is `Wait`.
template <class Tx, class Rx, auto Wait>
class RacedPair final : public RacedChannel {
 public:
  explicit RacedPair(std::pair<Tx, Rx> channel)
      : tx_(std::move(channel.first)), rx_(std::move(channel.second)) {}
  void make_ready(int value) override { tx_.send(value); }
  awaitable<int> wait() override {
    // The wait is a member pointer fixed at compile time, so the same wrapper calls receive() on a
    // queue or one-shot and next() on a watch.
    std::optional<int> got = co_await (rx_.*Wait)();
    co_return got.value_or(-1);
  }

 private:
  Tx tx_;
  Rx rx_;
};

class RacedNotify final : public RacedChannel {
 public:
  void make_ready(int value) override {
    // A notify carries no value, so this member does. It is set first, so that a woken wait reads
    // the new value and not -1.
    value_ = value;
    n_.notify();
  }
  awaitable<int> wait() override {
    co_await n_.wait();
    co_return value_;
  }

 private:
  Notify n_;
  int value_ = -1;
};

// both_ready_name uses these as indexes into its table of names, so the two must keep the same
// order.
enum class Kind { queue, watch, oneshot, notify };

std::unique_ptr<RacedChannel> make_raced(Kind kind) {
  switch (kind) {
    case Kind::queue:
      return std::make_unique<
          RacedPair<QueueSender<int>, QueueReceiver<int>, &QueueReceiver<int>::receive>>(
          make_queue<int>());
    case Kind::watch:
      // The initial 0 counts as seen, so the watch is not ready until make_ready sends.
      return std::make_unique<
          RacedPair<WatchSender<int>, WatchReceiver<int>, &WatchReceiver<int>::next>>(
          make_watch<int>(0));
    case Kind::oneshot:
      return std::make_unique<
          RacedPair<OneShotSender<int>, OneShotReceiver<int>, &OneShotReceiver<int>::receive>>(
          make_oneshot<int>());
    case Kind::notify:
      return std::make_unique<RacedNotify>();
  }
  // Not reached for the four kinds; the function still has to return something after the switch.
  return nullptr;
}

enum class Ready { before_select, together_while_waiting };

class BothReadyTest : public IoTest,
                      public ::testing::WithParamInterface<std::tuple<Kind, Kind, Ready>> {};

TEST_P(BothReadyTest, TheLosingChannelKeepsItsValue) {
  const auto [kind_a, kind_b, ready] = GetParam();
  std::unique_ptr<RacedChannel> channels[] = {make_raced(kind_a), make_raced(kind_b)};
  // Two different values, so that an answer from the wrong channel shows.
  const int values[] = {10, 20};
  std::optional<std::size_t> winner;
  std::optional<int> won, kept;
  start([&]() -> awaitable<void> {
    auto r = co_await select(channels[0]->wait(), channels[1]->wait());
    winner = r.index();
    // Both waits answer an int, so the result must be read by index; the type would not tell the
    // branches apart.
    won = r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
    // The loser's value is still there: its channel answers at once.
    kept = co_await channels[1 - r.index()]->wait();
  });
  if (ready == Ready::before_select) {
    // Both are filled before settle() is called, so the select finds two ready channels when it
    // looks.
    channels[0]->make_ready(values[0]);
    channels[1]->make_ready(values[1]);
    settle();
  } else {
    // Puts the task to sleep in both waits first; the check below makes sure neither has won
    // early.
    settle();
    ASSERT_FALSE(winner.has_value());
    channels[0]->make_ready(values[0]);
    channels[1]->make_ready(values[1]);
    settle();
  }
  ASSERT_TRUE(winner.has_value());
  // Either branch may win, so the values are looked up by the winner. If the loser had lost its
  // value, the second wait would not return and kept would stay empty.
  EXPECT_EQ(won, values[*winner]);
  EXPECT_EQ(kept, values[1 - *winner]) << "the losing branch consumed its value";
}

// Builds names such as queue_watch_before or notify_notify_together.
std::string both_ready_name(const ::testing::TestParamInfo<BothReadyTest::ParamType>& info) {
  static const char* const kinds[] = {"queue", "watch", "oneshot", "notify"};
  const auto [a, b, ready] = info.param;
  return std::string(kinds[static_cast<int>(a)]) + "_" + kinds[static_cast<int>(b)] +
         (ready == Ready::before_select ? "_before" : "_together");
}

// Four kinds against four, each with both timings: 32 cases, pairs of the same kind and both
// orders included.
INSTANTIATE_TEST_SUITE_P(
    Pairs, BothReadyTest,
    ::testing::Combine(::testing::Values(Kind::queue, Kind::watch, Kind::oneshot, Kind::notify),
                       ::testing::Values(Kind::queue, Kind::watch, Kind::oneshot, Kind::notify),
                       ::testing::Values(Ready::before_select, Ready::together_while_waiting)),
    both_ready_name);

// The same race on a worker pool, with producer threads filling both queues meanwhile: every
// item sent is received exactly once, in order per queue.
TEST(SelectThreads, TwoBusyQueuesRacedOnAWorkerPoolLoseNothing) {
  constexpr int kItems = 3000;
  Runtime rt(RuntimeOptions{.worker_threads = 4});
  auto [tx_a, rx_a] = make_queue<int>();
  auto [tx_b, rx_b] = make_queue<int>();
  // A jthread joins when destroyed, so the producers are waited for even if the task throws. Each
  // owns its sender, so its queue ends when it is done.
  std::jthread producer_a([tx = std::move(tx_a)] {
    for (int i = 0; i < kItems; ++i) tx.send(i);
  });
  std::jthread producer_b([tx = std::move(tx_b)] {
    for (int i = 0; i < kItems; ++i) tx.send(i);
  });
  auto counts = testing::run_on(
      rt,
      [rx_a = std::move(rx_a), rx_b = std::move(rx_b)]() mutable -> awaitable<std::vector<int>> {
        std::vector<int> next(2, 0);
        // next[queue] is the item due and the count so far: a lost item makes the incoming number
        // too high, a repeated one too low.
        auto take = [&](std::size_t queue, int item) {
          if (item != next[queue]) throw std::runtime_error("an item was lost or repeated");
          ++next[queue];
        };
        for (;;) {
          // Each round starts two receives and cancels the loser, which must leave its item queued
          // for a later round.
          auto r = co_await select(rx_a.receive(), rx_b.receive());
          const std::optional<int> item = r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
          // One queue has ended. It would go on answering at once with nothing, so racing it
          // further could not help the other.
          if (!item) break;
          take(r.index(), *item);
        }
        // One queue has ended; the other is drained on its own.
        while (auto item = co_await rx_a.receive()) take(0, *item);
        while (auto item = co_await rx_b.receive()) take(1, *item);
        co_return next;
      });
  // Both counts must reach 3000, so a missing tail is caught too, which the order check alone
  // would not notice.
  EXPECT_EQ(counts, std::vector<int>(2, kItems));
}

}  // namespace
}  // namespace tarnel
