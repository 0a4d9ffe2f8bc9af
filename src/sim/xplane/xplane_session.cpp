#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <vector>

#include "base/notify.h"
#include "base/runtime.h"
#include "base/select.h"
#include "sim/monotonic.h"
#include "sim/xplane/snapshot.h"
#include "sim/xplane/xplane_link.h"

namespace tarnel {
namespace {

using Outcome = std::variant<DatarefIds, XplaneError>;

std::string kNotRunningText() {
  return std::string(kXplaneNotRunning);
}

class QueueSink final : public SimEventSink {
 public:
  explicit QueueSink(SimEventSender& events) : events_(events) {}
  void send(SimEvent event) override { events_.send(std::move(event)); }

 private:
  SimEventSender& events_;
};

// One lookup request for `names`; a 404 answer is told apart for the fallback.
struct SingleLookup {
  std::variant<DatarefIds, XplaneError> result;
  bool not_found = false;
};

boost::asio::awaitable<SingleLookup> lookup_once(XplaneTransport& client,
                                                 const std::string& version,
                                                 std::span<const std::string_view> names) {
  auto answer = co_await client.get(lookup_target(version, names), true);
  if (!answer) co_return SingleLookup{XplaneError::not_running()};
  switch (answer->status) {
    case 200: {
      if (!answer->body_complete) co_return SingleLookup{XplaneError::other(kNotRunningText())};
      auto ids = read_dataref_list(answer->body);
      if (!ids) co_return SingleLookup{XplaneError::other(kNotRunningText())};
      co_return SingleLookup{std::move(*ids)};
    }
    case 403:
      co_return SingleLookup{XplaneError::blocked()};
    case 404:
      co_return SingleLookup{DatarefIds{}, true};
    default:
      co_return SingleLookup{XplaneError::not_running()};
  }
}

struct Timing {
  std::shared_ptr<Clock> clock;
  Clock::TimePoint origin;

  SampleSchedule::Time now() const {
    return std::chrono::duration_cast<SampleSchedule::Time>(clock->now() - origin);
  }
  double secs() const {
    const double s = std::chrono::duration<double>(clock->now() - origin).count();
    return s < 0 ? 0.0 : s;
  }
  std::int64_t wall_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               clock->wall_now().time_since_epoch())
        .count();
  }
};

Timing timing_of(const XplaneLinkOptions& options) {
  Timing t;
  t.clock = options.clock ? options.clock : std::make_shared<SystemClock>();
  t.origin = options.origin ? *options.origin : monotonic_origin();
  return t;
}

// What woke the session besides a message: set by its helper tasks before they notify the
// session's one wake-up (the inbox's), read and cleared by the session.
struct SessionWakes {
  std::atomic<bool> tick{false};
  std::atomic<bool> stop{false};
};

// The session's tick: marks a tick and wakes the session every `period` (the first at once)
// until `done` is notified. A task of its own, so that the 10 Hz messages do not cancel and
// re-arm a timer each (a cancelled timer wakes another worker thread); only the tick itself
// wakes anyone.
boost::asio::awaitable<void> tick_every(std::shared_ptr<Clock> clock, Clock::Duration period,
                                        Notify wake, std::shared_ptr<SessionWakes> wakes,
                                        Notify done) {
  auto next = clock->now();
  for (;;) {
    const auto woken = co_await select(done.wait(), clock->sleep_until(next));
    if (woken.index() == 0) co_return;
    wakes->tick = true;
    wake.notify();
    const auto now = clock->now();
    do {
      next += period;
    } while (next <= now);
  }
}

// Wakes the session once a stop is asked for, or once nobody is left who could ask, until
// `done` is notified. With it the session waits on its inbox alone: a select per message
// would start and cancel a branch for every source each time.
boost::asio::awaitable<void> forward_stop(StopReceiver stop, Notify wake,
                                          std::shared_ptr<SessionWakes> wakes, Notify done) {
  for (;;) {
    auto event = co_await select(stop.next(), done.wait());
    if (event.index() == 1) co_return;
    const std::optional<bool>& value = std::get<0>(event);
    if (!value || *value) {
      wakes->stop = true;
      wake.notify();
      co_return;
    }
  }
}

// Ends the session's helper tasks when the session ends, however it ends. One notification
// each: a Notify wakes a single waiter.
struct HelpersStop {
  Notify ticker_done;
  Notify stop_forwarder_done;
  ~HelpersStop() {
    ticker_done.notify();
    stop_forwarder_done.notify();
  }
};

}  // namespace

boost::asio::awaitable<Outcome> lookup_dataref_ids(XplaneTransport& client, std::string version,
                                                   std::span<const std::string_view> names) {
  SingleLookup combined = co_await lookup_once(client, version, names);
  if (!combined.not_found || names.size() <= 1) co_return std::move(combined.result);
  // Some name is unknown to this X-Plane (an aircraft without the shared
  // cockpit, say): look every name up on its own, one after another.
  DatarefIds merged;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SingleLookup single = co_await lookup_once(client, version, names.subspan(i, 1));
    if (auto* ids = std::get_if<DatarefIds>(&single.result)) {
      for (auto& [name, id] : *ids) merged.insert_or_assign(name, id);
    }
  }
  co_return merged;
}

boost::asio::awaitable<SessionResult> xplane_session(XplaneTransport& client, SimEventSender events,
                                                     StopReceiver& stop,
                                                     const XplaneLinkOptions& options) {
  // 1. Capabilities and the API version.
  std::string version = "v1";
  std::optional<std::string> xplane_version;
  auto caps = co_await client.get("/api/capabilities", true);
  if (!caps) co_return SessionResult{XplaneError::not_running()};
  if (caps->status == 200) {
    auto read = caps->body_complete ? read_capabilities(caps->body) : std::nullopt;
    if (!read) co_return SessionResult{XplaneError::other(kNotRunningText())};
    version = read->api_version;
    xplane_version = read->xplane_version;
  } else if (caps->status == 403) {
    co_return SessionResult{XplaneError::blocked()};
  } else if (caps->status == 404) {
    // 2. X-Plane before 12.1.4 has no capabilities; the v1 API tells it apart
    // from a version without any web API.
    auto probe = co_await client.get("/api/v1/datarefs/count", false);
    if (!probe) co_return SessionResult{XplaneError::not_running()};
    if (probe->status == 403) co_return SessionResult{XplaneError::blocked()};
    if (probe->status != 200) co_return SessionResult{XplaneError::too_old()};
  } else {
    co_return SessionResult{XplaneError::not_running()};
  }

  // 3. and 4. Ids for this X-Plane session; the required ones must exist.
  std::vector<std::string_view> names;
  names.reserve(DATAREFS.size());
  for (const auto& spec : DATAREFS) names.push_back(spec.name);
  auto looked_up = co_await lookup_dataref_ids(client, version, names);
  if (auto* error = std::get_if<XplaneError>(&looked_up)) co_return SessionResult{*error};
  const auto& ids = std::get<DatarefIds>(looked_up);
  if (first_missing_required(ids) != nullptr) co_return SessionResult{XplaneError::too_old()};

  // 5. to 7. The WebSocket and the one subscription.
  const Subscription subscription = build_subscription(ids);
  const auto inbox = std::make_shared<WsInbox>();
  auto socket = co_await client.open_websocket("/api/" + version, subscription.text, inbox);
  if (!socket) co_return SessionResult{XplaneError::not_running()};

  // 8. Connected.
  events.send(SimStatusEvent{
      SimLink{connected_message(xplane_version), Simulator::Xplane, LinkState::Connected}});
  SessionResult result{std::nullopt, true};

  // 9. and 10. Merge updates and publish samples until the connection ends.
  const Timing timing = timing_of(options);
  QueueSink sink(events);
  DatarefValues values;
  SentAircraft last_aircraft;
  SampleSchedule schedule(timing.now(), options.timing);
  // One wake-up for everything the session waits for: a message, a tick, a stop.
  const Notify wake = inbox->ready();
  const auto wakes = std::make_shared<SessionWakes>();
  const HelpersStop helpers;
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  spawn(executor, tick_every(timing.clock, options.timing.tick, wake, wakes, helpers.ticker_done));
  spawn(executor, forward_stop(stop, wake, wakes, helpers.stop_forwarder_done));
  const auto publish = [&] {
    publish_sample(values, last_aircraft, sink, timing.secs(), timing.wall_ms());
  };
  // Handles what arrived; false once the connection has ended.
  const auto take_incoming = [&] {
    while (auto message = inbox->pop()) {
      if (message->kind == WsIncoming::Kind::End || message->kind == WsIncoming::Kind::Close) {
        return false;
      }
      schedule.message_received(timing.now());
      if (message->kind != WsIncoming::Kind::Text) continue;
      if (handle_ws_text(message->text, subscription.ids_to_keys, values) == WsTextKind::Update &&
          schedule.update_received(timing.now())) {
        publish();
      }
    }
    return true;
  };

  for (;;) {
    // Every source is looked at on every turn, not only the one that woke the session: a
    // wake-up that coincides with another one is not lost.
    if (wakes->stop || stop.get()) break;
    if (!take_incoming()) break;
    if (wakes->tick.exchange(false)) {
      const auto action = schedule.tick(timing.now(), !values.empty());
      if (action == SampleSchedule::TickAction::End) break;
      if (action == SampleSchedule::TickAction::Publish) publish();
      if (schedule.ping_due(timing.now())) socket->ping();
      continue;
    }
    co_await wake.wait();
  }
  co_return result;
}

boost::asio::awaitable<void> xplane_supervisor(std::string host, SimEventSender events,
                                               StopReceiver stop, XplaneLinkOptions options) {
  auto clock = options.clock ? options.clock : std::make_shared<SystemClock>();
  options.clock = clock;
  const auto client = make_xplane_transport(host, options.limits);
  std::optional<SimLink> last_sent;

  for (;;) {
    if (stop.get()) co_return;
    const SessionResult result = co_await xplane_session(*client, events, stop, options);
    if (stop.get()) co_return;
    if (result.sent_connected) {
      // The session's own "connected" counts as the last status sent, so
      // the status that ends a connection always reaches the hub.
      last_sent = SimLink{{}, Simulator::Xplane, LinkState::Connected};
    }
    SimLink status = xplane_status_message(result.outcome);
    if (status != last_sent) {
      last_sent = status;
      events.send(SimStatusEvent{std::move(status)});
    }
    const auto waited = co_await select(stop.next(), clock->sleep_for(options.retry));
    if (waited.index() == 0 && !std::get<0>(waited)) co_return;  // the stop sender is gone
  }
}

void start_xplane(const boost::asio::any_io_executor& executor, std::string host,
                  SimEventSender events, StopReceiver stop, XplaneLinkOptions options) {
  spawn(executor,
        xplane_supervisor(std::move(host), std::move(events), std::move(stop), std::move(options)));
}

}  // namespace tarnel
