#pragma once
// Internal to the WebRTC module: webrtcbin's data channels behind DataChannel.
#include <memory>

#include "crew/rtc/data_channel.h"

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace tarnel::rtc::detail {

class GstDataChannel final : public DataChannel {
 public:
  struct Core;
  explicit GstDataChannel(std::shared_ptr<Core> core);
  ~GstDataChannel() override;
  GstDataChannel(const GstDataChannel&) = delete;
  GstDataChannel& operator=(const GstDataChannel&) = delete;

  const std::string& label() const override;
  boost::asio::awaitable<Result<void, SendFailure>> send(
      std::span<const std::uint8_t> bytes) override;
  boost::asio::awaitable<std::optional<DataChannelEvent>> next_event() override;
  void close() override;

  // The core, to end its event stream when the connection goes.
  std::weak_ptr<Core> core() const { return core_; }

 private:
  std::shared_ptr<Core> core_;
};

// Wraps `channel` (a reference is taken). Call on the loop thread. A `held` channel keeps
// its events back until release_channel_events.
std::shared_ptr<GstDataChannel> wrap_data_channel(GstWebRTCDataChannel* channel, bool held);

// Lets the events of a held channel through, those kept back first. Thread-safe.
void release_channel_events(GstDataChannel::Core& core);

// Starts closing the channel (stream reset to the peer). Call on the loop thread.
void start_channel_close(GstDataChannel::Core& core);

// True once the channel has reported close (or its stream was ended).
bool channel_stream_ended(GstDataChannel::Core& core);

// Ends the event stream (after the events already queued; events held back are dropped).
// Thread-safe, idempotent.
void end_channel_stream(GstDataChannel::Core& core);

}  // namespace tarnel::rtc::detail
