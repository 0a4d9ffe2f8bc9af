// A data channel slot's writer against a scripted channel: a full send buffer holds
// "reliable" messages back and drops "fast" ones, a message refused as too large is dropped
// alone, and only a channel that carries nothing any more ends the writer and closes the
// link.
#include "crew/rtc/channel_writer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/clock_manual.h"
#include "base/runtime.h"

namespace tarnel {
namespace {

using Kind = rtc::SendFailure::Kind;

// Each send uses up one scripted outcome. A scripted failure leaves `taken` untouched but still
// counts in `attempts`, which is how the tests tell a retried message from a dropped one.
struct ScriptedChannel {
  std::deque<std::optional<Kind>> outcomes;  // none: taken; runs out: taken
  std::vector<ByteBuffer> taken;
  int attempts = 0;

  boost::asio::awaitable<Result<void, rtc::SendFailure>> send(std::span<const std::uint8_t> bytes) {
    ++attempts;
    std::optional<Kind> outcome;
    if (!outcomes.empty()) {
      outcome = outcomes.front();
      outcomes.pop_front();
    }
    if (outcome) co_return fail(rtc::SendFailure{*outcome, "scripted"});
    taken.emplace_back(bytes.begin(), bytes.end());
    co_return Result<void, rtc::SendFailure>();
  }
};

// Runs the writer on an io_context that only settle() polls, so it moves on in the test's own
// thread and its waits end only when the manual clock is advanced.
struct Writer {
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
  std::shared_ptr<LinkShared> shared = std::make_shared<LinkShared>();
  QueueReceiver<LinkEvent> events;
  QueueSender<ByteBuffer> tx;

  // The script and the event sender are in place before the writer is spawned; settle() then lets
  // it run up to its first wait.
  Writer(std::uint8_t slot, std::deque<std::optional<Kind>> outcomes) {
    channel->outcomes = std::move(outcomes);
    auto [events_tx, events_rx] = make_queue<LinkEvent>();
    shared->events = std::move(events_tx);
    events = std::move(events_rx);
    auto [q_tx, q_rx] = make_queue<ByteBuffer>();
    tx = std::move(q_tx);
    spawn(io.get_executor(), run_channel_writer(channel, std::move(q_rx), shared, clock, slot));
    settle();
  }
  void settle() {
    // An io_context that has run out of work stays stopped, and poll() would then return without
    // running anything, so it is restarted each time.
    io.restart();
    io.poll();
  }
  void send(std::uint8_t byte) {
    tx.send(ByteBuffer{byte});
    settle();
  }
  bool closed() {
    // Takes an event off the queue even when the flag is not set, so ask only once per expected
    // close.
    auto event = events.try_receive();
    return shared->is_closed.load() && event && event->kind == LinkEvent::Kind::Closed;
  }
};

TEST(ChannelWriterTest, FullBufferHoldsReliableMessagesBack) {
  Writer w(kReliableSlot, {Kind::Full, Kind::Full});
  w.send(1);
  w.send(2);
  EXPECT_TRUE(w.channel->taken.empty());  // waiting, in order
  // Message 1 is refused twice, so it needs two retry periods to get through; message 2 follows it
  // without a refusal of its own.
  w.clock->advance(kFullBufferRetry * 2, [&] { w.settle(); });
  EXPECT_EQ(w.channel->taken, (std::vector<ByteBuffer>{{1}, {2}}));
  EXPECT_FALSE(w.shared->is_closed.load());
}

TEST(ChannelWriterTest, FullBufferDropsFastMessages) {
  Writer w(kFastSlot, {Kind::Full});
  w.send(1);
  w.send(2);
  EXPECT_EQ(w.channel->taken, (std::vector<ByteBuffer>{{2}}));
  // One attempt for each message: the refused first one was not tried again.
  EXPECT_EQ(w.channel->attempts, 2);
  EXPECT_FALSE(w.shared->is_closed.load());
}

TEST(ChannelWriterTest, TooLargeMessageIsDroppedAlone) {
  for (std::uint8_t slot : {kFastSlot, kReliableSlot}) {
    Writer w(slot, {Kind::TooLarge});
    w.send(1);
    w.send(2);
    EXPECT_EQ(w.channel->taken, (std::vector<ByteBuffer>{{2}}));
    EXPECT_FALSE(w.shared->is_closed.load());
  }
}

TEST(ChannelWriterTest, ClosedChannelClosesTheLink) {
  for (std::uint8_t slot : {kFastSlot, kReliableSlot}) {
    Writer w(slot, {Kind::Closed});
    w.send(1);
    EXPECT_TRUE(w.closed());
    // The writer has ended by now, so this message never reaches the channel and the attempts stay
    // at 1.
    w.send(2);
    EXPECT_TRUE(w.channel->taken.empty());
    EXPECT_EQ(w.channel->attempts, 1);
  }
}

TEST(ChannelWriterTest, WaitOnAFullBufferEndsWhenTheLinkCloses) {
  // More refusals are scripted than should be used: a writer that kept retrying over the five
  // periods below would raise the attempts above 1.
  Writer w(kReliableSlot, {Kind::Full, Kind::Full, Kind::Full});
  w.send(1);
  mark_link_closed(*w.shared);
  w.clock->advance(kFullBufferRetry * 5, [&] { w.settle(); });
  EXPECT_EQ(w.channel->attempts, 1);
  // The retry wait itself must be gone too, not just left to run out unseen.
  EXPECT_EQ(w.clock->sleeper_count(), 0u);
}

}  // namespace
}  // namespace tarnel
