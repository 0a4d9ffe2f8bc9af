#include "crew/rtc/data_channel_internal.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "base/c_callback.h"
#include "base/glib_handle.h"
#include "base/queue.h"
#include "crew/rtc/glib_handover.h"
#include "crew/rtc/rtc_loop.h"

namespace tarnel::rtc::detail {

struct GstDataChannel::Core {
  // Our reference; jobs for the loop thread take copies of it.
  std::shared_ptr<GstWebRTCDataChannel> channel;
  std::string label;
  std::mutex mutex;
  QueueSender<DataChannelEvent> tx;  // under mutex; detached once the stream has ended
  bool ended = false;                // under mutex
  // Until the peer's certificate has been checked against its description, events wait
  // here (under mutex) and nothing reaches the reader.
  bool held = true;
  std::vector<std::pair<DataChannelEvent, bool>> pending;
  QueueReceiver<DataChannelEvent> rx;
  std::atomic<bool> opened{false};
  std::atomic<std::size_t> pending_bytes{0};
  std::vector<gulong> handlers;  // set on the loop thread before any handler can need them

  ~Core() {
    // The last reference may go on one of the stack's threads, inside a handler: leave the
    // disconnection and the unref to the loop thread.
    if (!channel) return;
    run_on_loop([ch = std::move(channel), ids = std::move(handlers)] {
      for (gulong id : ids) g_signal_handler_disconnect(ch.get(), id);
    });
  }

  // Pushes one event unless the stream has ended; `end` ends it after this event.
  void push(DataChannelEvent event, bool end) {
    std::lock_guard lock(mutex);
    push_locked(std::move(event), end);
  }

  void push_locked(DataChannelEvent event, bool end) {
    if (ended) return;
    if (held) {
      pending.emplace_back(std::move(event), end);
      return;
    }
    tx.send(std::move(event));
    if (end) {
      ended = true;
      tx = QueueSender<DataChannelEvent>();
    }
  }

  void push_open() {
    if (opened.exchange(true)) return;  // the stack may announce "open" twice
    push({DataChannelEvent::Kind::Open, {}, false}, false);
  }

  void push_message(const std::uint8_t* data, std::size_t size, bool text);
};

namespace {

using Core = GstDataChannel::Core;

std::shared_ptr<Core> lock_core(gpointer user_data) {
  TakenOver taken(user_data);
  return static_cast<std::weak_ptr<Core>*>(user_data)->lock();
}

void free_weak(gpointer data, GClosure*) {
  taken_back(data);
  delete static_cast<std::weak_ptr<Core>*>(data);
}

void on_open(GstWebRTCDataChannel*, gpointer user_data) {
  guard_callback("the data channel's open signal", [&] {
    if (auto core = lock_core(user_data)) core->push_open();
  });
}

void on_close(GstWebRTCDataChannel*, gpointer user_data) {
  guard_callback("the data channel's close signal", [&] {
    if (auto core = lock_core(user_data)) {
      core->push({DataChannelEvent::Kind::Close, {}, false}, true);
    }
  });
}

void on_error(GstWebRTCDataChannel*, GError*, gpointer user_data) {
  guard_callback("the data channel's error signal", [&] {
    if (auto core = lock_core(user_data)) {
      core->push({DataChannelEvent::Kind::Error, {}, false}, false);
    }
  });
}

void on_message_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer user_data) {
  guard_callback("the data channel's message signal", [&] {
    auto core = lock_core(user_data);
    if (!core) return;
    gsize size = 0;
    const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
    core->push_message(static_cast<const std::uint8_t*>(data), size, false);
  });
}

void on_message_string(GstWebRTCDataChannel*, gchar* text, gpointer user_data) {
  guard_callback("the data channel's message signal", [&] {
    auto core = lock_core(user_data);
    if (!core) return;
    std::size_t size = text ? std::char_traits<char>::length(text) : 0;
    core->push_message(reinterpret_cast<const std::uint8_t*>(text), size, true);
  });
}

}  // namespace

void GstDataChannel::Core::push_message(const std::uint8_t* data, std::size_t size, bool text) {
  if (size > kMaxMessageSize) return;  // larger than any honest peer sends: dropped
  std::size_t before = pending_bytes.fetch_add(size);
  if (before + size > kMaxPendingInbound) {
    pending_bytes.fetch_sub(size);
    // Nobody reads any more, or the peer floods: give the channel up.
    push({DataChannelEvent::Kind::Close, {}, false}, true);
    run_on_loop([ch = channel] { gst_webrtc_data_channel_close(ch.get()); });
    return;
  }
  DataChannelEvent event{DataChannelEvent::Kind::Message, {}, text};
  if (size > 0) event.data.assign(data, data + size);
  std::lock_guard lock(mutex);
  if (ended) {
    pending_bytes.fetch_sub(size);
  } else if (held) {
    pending.emplace_back(std::move(event), false);
  } else if (!tx.send(std::move(event))) {
    pending_bytes.fetch_sub(size);
  }
}

GstDataChannel::GstDataChannel(std::shared_ptr<Core> core) : core_(std::move(core)) {}
GstDataChannel::~GstDataChannel() = default;

const std::string& GstDataChannel::label() const {
  return core_->label;
}

boost::asio::awaitable<Result<void, SendFailure>> GstDataChannel::send(
    std::span<const std::uint8_t> bytes) {
  using Kind = SendFailure::Kind;
  if (bytes.size() > kMaxMessageSize) {
    co_return fail(SendFailure{Kind::TooLarge, "The message of " + std::to_string(bytes.size()) +
                                                   " bytes is larger than the 65536 bytes a "
                                                   "data channel carries."});
  }
  guint64 buffered = 0;
  g_object_get(core_->channel.get(), "buffered-amount", &buffered, nullptr);
  if (buffered > kMaxBufferedOutbound) {
    co_return fail(SendFailure{Kind::Full, "The data channel's send buffer is full."});
  }
  // The stack queues the message under the channel's own lock and never blocks here.
  GBytesHandle data(g_bytes_new(bytes.data(), bytes.size()));
  GErrorHandle error;
  if (!gst_webrtc_data_channel_send_data_full(core_->channel.get(), data.get(), out_ptr(error))) {
    std::string why = "The data channel refused the message";
    why += error && error->message ? std::string(": ") + error->message : std::string(".");
    // A message over the size the peer announced is refused as a type error; anything else
    // (not open, a failed push into the channel) leaves the channel unusable.
    // (The header declares the error domain's function without C linkage: found by name.)
    const bool too_large = error && error->domain == g_quark_try_string("gst-webrtc-error-quark") &&
                           error->code == GST_WEBRTC_ERROR_TYPE_ERROR;
    co_return fail(SendFailure{too_large ? Kind::TooLarge : Kind::Closed, std::move(why)});
  }
  co_return Result<void, SendFailure>();
}

boost::asio::awaitable<std::optional<DataChannelEvent>> GstDataChannel::next_event() {
  auto core = core_;
  std::optional<DataChannelEvent> event = co_await core->rx.receive();
  if (event && event->kind == DataChannelEvent::Kind::Message) {
    core->pending_bytes.fetch_sub(event->data.size());
  }
  co_return event;
}

void GstDataChannel::close() {
  run_on_loop([ch = core_->channel] { gst_webrtc_data_channel_close(ch.get()); });
}

std::shared_ptr<GstDataChannel> wrap_data_channel(GstWebRTCDataChannel* channel, bool held) {
  auto core = std::make_shared<Core>();
  core->held = held;
  core->channel = shared_ref(channel);
  GCharHandle label = string_property(channel, "label");
  core->label = label ? label.get() : "";
  auto [tx, rx] = make_queue<DataChannelEvent>();
  core->tx = std::move(tx);
  core->rx = std::move(rx);

  auto connect = [&](const char* signal, GCallback callback) {
    auto* weak = new std::weak_ptr<Core>(core);
    handed_over(weak);
    core->handlers.push_back(
        g_signal_connect_data(channel, signal, callback, weak, free_weak, GConnectFlags(0)));
  };
  connect("on-open", G_CALLBACK(on_open));
  connect("on-close", G_CALLBACK(on_close));
  connect("on-error", G_CALLBACK(on_error));
  connect("on-message-data", G_CALLBACK(on_message_data));
  connect("on-message-string", G_CALLBACK(on_message_string));

  // A channel the peer opened may already be open (or gone) when it is handed over.
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(channel, "ready-state", &state, nullptr);
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
    core->push_open();
  } else if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) {
    core->push({DataChannelEvent::Kind::Close, {}, false}, true);
  }
  return std::make_shared<GstDataChannel>(core);
}

void release_channel_events(GstDataChannel::Core& core) {
  std::lock_guard lock(core.mutex);
  if (!core.held) return;
  core.held = false;
  auto waiting = std::move(core.pending);
  for (auto& [event, end] : waiting) core.push_locked(std::move(event), end);
}

void start_channel_close(GstDataChannel::Core& core) {
  gst_webrtc_data_channel_close(core.channel.get());
}

bool channel_stream_ended(GstDataChannel::Core& core) {
  std::lock_guard lock(core.mutex);
  return core.ended;
}

void end_channel_stream(GstDataChannel::Core& core) {
  std::lock_guard lock(core.mutex);
  core.pending.clear();
  if (core.ended) return;
  core.ended = true;
  core.tx = QueueSender<DataChannelEvent>();
}

}  // namespace tarnel::rtc::detail
