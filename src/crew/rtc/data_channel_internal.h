#pragma once
// Internal to crew/rtc: wrapping webrtcbin's data channels.
#include <memory>

#include "crew/rtc/data_channel.h"

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace tarnel::rtc::detail {

// Wraps `channel` (a reference is taken). Call on the loop thread. A `held` channel keeps
// its events back until release_channel_events.
std::shared_ptr<DataChannel> wrap_data_channel(GstWebRTCDataChannel* channel, bool held);

// Lets the events of a held channel through, those kept back first. Thread-safe.
void release_channel_events(DataChannel::Core& core);

struct DataChannelCoreAccess {
  // The core of a wrapped channel, to end its event stream when the connection goes.
  static std::weak_ptr<DataChannel::Core> core(const DataChannel& channel) { return channel.core_; }
};

// Starts closing the channel (stream reset to the peer). Call on the loop thread.
void start_channel_close(DataChannel::Core& core);

// True once the channel has reported close (or its stream was ended).
bool channel_stream_ended(DataChannel::Core& core);

// Ends the event stream (after the events already queued; events held back are dropped).
// Thread-safe, idempotent.
void end_channel_stream(DataChannel::Core& core);

}  // namespace tarnel::rtc::detail
