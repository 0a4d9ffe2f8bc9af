#pragma once
// Internal to crew/rtc: wrapping webrtcbin's data channels.
#include <memory>

#include "crew/rtc/data_channel.h"

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace tarnel::rtc::detail {

// Wraps `channel` (a reference is taken). Call on the loop thread.
std::shared_ptr<DataChannel> wrap_data_channel(GstWebRTCDataChannel* channel);

struct DataChannelCoreAccess {
  // The core of a wrapped channel, to end its event stream when the connection goes.
  static std::weak_ptr<DataChannel::Core> core(const DataChannel& channel) { return channel.core_; }
};

// Starts closing the channel (stream reset to the peer). Call on the loop thread.
void start_channel_close(DataChannel::Core& core);

// True once the channel has reported close (or its stream was ended).
bool channel_stream_ended(DataChannel::Core& core);

// Ends the event stream (after the events already queued). Thread-safe, idempotent.
void end_channel_stream(DataChannel::Core& core);

}  // namespace tarnel::rtc::detail
