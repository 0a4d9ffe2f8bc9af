#pragma once
// The X-Plane supervisor and its sessions: one connection attempt at a time
// to X-Plane's web API, a retry every 5 seconds, the link status, the
// aircraft identity and the samples sent to the hub's queue.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/queue.h"
#include "base/watch.h"
#include "sim/sim_event.h"
#include "sim/xplane/sample_schedule.h"
#include "sim/xplane/web_api.h"
#include "sim/xplane/xplane_error.h"
#include "sim/xplane/xplane_transport.h"

namespace tarnel {

inline constexpr std::string_view kDefaultXplaneHost = "localhost:8086";

using SimEventSender = QueueSender<SimEvent>;
using StopReceiver = WatchReceiver<bool>;

struct XplaneLinkOptions {
  // Drives the retry wait and the session's tick, spacing and silence rules;
  // null means real time.
  std::shared_ptr<Clock> clock;
  // Origin of SimState::t on `clock`; none: the process's monotonic origin.
  std::optional<Clock::TimePoint> origin;
  std::chrono::nanoseconds retry = std::chrono::seconds(5);
  SessionTiming timing;
  XplaneTransportLimits limits;
};

// How a session ended, and whether it had told the hub "connected".
struct SessionResult {
  SessionOutcome outcome;
  bool sent_connected = false;
};

// Resolves dataref names to this X-Plane session's ids (one request, or one
// per name when the combined request is answered 404).
boost::asio::awaitable<std::variant<DatarefIds, XplaneError>> lookup_dataref_ids(
    XplaneTransport& client, std::string version, std::span<const std::string_view> names);

// One connection attempt and, when it succeeds, the connection until stop,
// end of stream, close or silence.
boost::asio::awaitable<SessionResult> xplane_session(XplaneTransport& client, SimEventSender events,
                                                     StopReceiver& stop,
                                                     const XplaneLinkOptions& options);

// The supervisor task: sessions one after another, each outcome reported once
// per change, until the stop signal is true (or its sender is gone).
boost::asio::awaitable<void> xplane_supervisor(std::string host, SimEventSender events,
                                               StopReceiver stop, XplaneLinkOptions options = {});

// Spawns the supervisor on `executor` and returns at once.
void start_xplane(const boost::asio::any_io_executor& executor, std::string host,
                  SimEventSender events, StopReceiver stop, XplaneLinkOptions options = {});

}  // namespace tarnel
