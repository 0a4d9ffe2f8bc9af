#pragma once
// The writer of one data channel slot: takes the messages queued by link_send and hands
// them to the channel one at a time.
//
// A full send buffer is back-pressure, not a failure: on "reliable" the writer waits and
// tries the same message again, on "fast" (whose messages are soon outdated anyway) it drops
// the message. A message the channel refuses as too large is dropped alone. Only a channel
// that carries nothing any more ends the writer, and then the whole link is marked closed,
// so its owner sees Closed instead of a link that looks open and sends nothing.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "base/queue.h"
#include "crew/rtc/data_channel.h"
#include "crew/rtc/peer_link.h"

namespace tarnel {

inline constexpr auto kFullBufferRetry = std::chrono::milliseconds(10);

// `Channel` offers send(bytes) -> awaitable<Result<void, rtc::SendFailure>>.
template <class Channel>
boost::asio::awaitable<void> run_channel_writer(std::shared_ptr<Channel> channel,
                                                QueueReceiver<ByteBuffer> queue,
                                                std::shared_ptr<LinkShared> shared,
                                                std::shared_ptr<Clock> clock, std::uint8_t slot) {
  using Kind = rtc::SendFailure::Kind;
  while (auto buffer = co_await queue.receive()) {
    for (;;) {
      auto sent = co_await channel->send(*buffer);
      if (sent.ok()) break;
      const Kind kind = sent.error().kind;
      if (kind == Kind::TooLarge) break;
      if (kind == Kind::Full) {
        if (slot == kFastSlot) break;
        co_await clock->sleep_for(kFullBufferRetry);
        if (shared->is_closed.load()) co_return;
        continue;
      }
      mark_link_closed(*shared);
      co_return;
    }
  }
}

}  // namespace tarnel
