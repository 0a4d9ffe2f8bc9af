// The supervisor and its sessions against the stand-in X-Plane on 127.0.0.1.
// The link's timing (ticks, spacing, silence, the 5-s retry) runs on a
// ManualClock; only loopback I/O takes real time, and the transport's deadlines,
// which only the half-open test waits out.
#include "sim/xplane/xplane_link.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/clock_manual.h"
#include "base/runtime.h"
#include "scenario/flight_scenario.h"
#include "sim/xplane/xplane_error.h"
#include "xplane/standin_xplane.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using standin::StandinXplane;
using standin::StandinXplaneOptions;

// Everything the link sent, read by a task so the test can wait on it.
class EventLog {
 public:
  void push(SimEvent e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  std::optional<SimEvent> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !events_.empty(); })) return std::nullopt;
    SimEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  // True once the link's sender is gone; `leftover` gets what was still queued.
  bool wait_closed(std::vector<SimEvent>* leftover = nullptr,
                   std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    const bool closed = cv_.wait_for(lock, timeout, [&] { return closed_; });
    if (leftover) leftover->assign(events_.begin(), events_.end());
    return closed;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SimEvent> events_;
  bool closed_ = false;
};

SimLink status_of(const std::optional<SimEvent>& e) {
  if (!e || !std::holds_alternative<SimStatusEvent>(*e)) {
    ADD_FAILURE() << "expected a status message";
    return {};
  }
  return std::get<SimStatusEvent>(*e).link;
}

SimState sample_of(const std::optional<SimEvent>& e) {
  if (!e || !std::holds_alternative<SimSampleEvent>(*e)) {
    ADD_FAILURE() << "expected a sample";
    return {};
  }
  return std::get<SimSampleEvent>(*e).state;
}

const SimLink kNotRunning{std::string(kXplaneNotRunning), Simulator::Xplane, LinkState::Waiting};

SimState cruising() {
  SimState s;
  s.lat = 51.4706;
  s.lon = -0.461941;
  s.alt_ft = 35000;
  s.press_alt_ft = 35010;
  s.ind_alt_ft = 34990;
  s.agl_ft = 34920;
  s.heading_true = 271.5;
  s.gs_kt = 452.25;
  s.ias_kt = 268;
  s.vs_fpm = -120;
  s.fuel_kg = 12000.5;
  s.weight_kg = 66000;
  s.engine_count = 2;
  s.engines_running = 2;
  s.beacon = true;
  s.strobe = true;
  s.flaps = 0.25;
  s.pitch_deg = 2.5;
  s.g_force = 1.02;
  s.doors_open = false;
  s.sim_rate = 4;
  s.transponder_on = true;
  s.shared_seat = SharedSeat{true, 3};
  return s;
}

class XplaneLinkTest : public ::testing::Test {
 protected:
  // The transport's deadlines are the program's own: they run on real time, and an answering
  // stand-in must be heard within them on a busy machine too.
  void start(const std::string& host, XplaneLinkOptions options = {}) {
    options.clock = clock;
    options.origin = clock->now();
    auto [tx, rx] = make_queue<SimEvent>();
    auto [stop_tx, stop_rx] = make_watch<bool>(false);
    stop = std::move(stop_tx);
    start_xplane(runtime.executor(), host, std::move(tx), std::move(stop_rx), options);
    log_ = std::make_shared<EventLog>();
    runtime.spawn([log = log_, rx = std::move(rx)]() mutable -> boost::asio::awaitable<void> {
      while (auto e = co_await rx.receive()) log->push(std::move(*e));
      log->close();
    });
  }

  // Lets the link reach its next wait on the clock, then moves time on.
  void advance(Clock::Duration d) {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(d);
  }

  // After a session ended: its helper tasks may still be asleep for an instant after the
  // status went out, so wait until the 5-s retry wait is the only sleeper, then end it.
  void advance_past_retry() {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!(clock->sleeper_count() == 1 && clock->next_deadline() == clock->now() + 5s)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "no lone retry wait";
      std::this_thread::sleep_for(1ms);
    }
    clock->advance(5s);
  }

  // Stops the supervisor; true when it ended and sent nothing more.
  bool stop_quietly() {
    stop.send(true);
    std::vector<SimEvent> rest;
    if (!log().wait_closed(&rest)) return false;
    for (const auto& e : rest) {
      if (std::holds_alternative<SimStatusEvent>(e)) return false;
    }
    return true;
  }

  void TearDown() override {
    if (log_) {
      stop.send(true);
      EXPECT_TRUE(log_->wait_closed()) << "the supervisor must end on stop";
    }
  }

  EventLog& log() { return *log_; }

  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  WatchSender<bool> stop;
  std::shared_ptr<EventLog> log_;
};

TEST_F(XplaneLinkTest, VersionChoiceAndConnectedStatus) {
  struct Case {
    const char* name;
    StandinXplaneOptions options;
    const char* ws_version;
    const char* status;
  };
  const std::vector<Case> cases{
      {"v1, v2 and v3 of 12.4",
       {.versions = {"v1", "v2", "v3"}, .xplane_version = "12.4.0"},
       "v2",
       "Connected to X-Plane 12.4.0"},
      {"v1 and v2",
       {.versions = {"v1", "v2"}, .xplane_version = "12.1.4"},
       "v2",
       "Connected to X-Plane 12.1.4"},
      {"v1 only",
       {.versions = {"v1"}, .xplane_version = "12.1.3"},
       "v1",
       "Connected to X-Plane 12.1.3"},
      {"odd spellings",
       {.versions = {"V2", "v2 ", "v1"}, .xplane_version = "12.2.0"},
       "v1",
       "Connected to X-Plane 12.2.0"},
      {"no version",
       {.versions = {"v1", "v2"}, .xplane_version = std::nullopt},
       "v2",
       "Connected to X-Plane"},
      {"no capabilities", {.capabilities_endpoint = false}, "v1", "Connected to X-Plane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinXplane xp(c.options);
    xp.start();
    start(xp.host());
    EXPECT_EQ(status_of(log().next()),
              (SimLink{c.status, Simulator::Xplane, LinkState::Connected}));
    ASSERT_TRUE(xp.wait_subscribed(5s));
    EXPECT_EQ(xp.websocket_route(c.ws_version).calls(), 1u);
    // The fixed table's ids and index lists fit what X-Plane declares.
    EXPECT_EQ(
        xp.results(),
        (std::vector<nlohmann::json>{{{"req_id", 1}, {"type", "result"}, {"success", true}}}));
    EXPECT_TRUE(stop_quietly());
  }
}

TEST_F(XplaneLinkTest, FailuresBecomeOneStatusEach) {
  struct Case {
    const char* name;
    std::function<void(StandinXplane&)> script;
    SimLink status;
  };
  const SimLink blocked{std::string(kXplaneBlocked), Simulator::Xplane, LinkState::Blocked};
  const SimLink too_old{std::string(kXplaneTooOld), Simulator::Xplane, LinkState::Unavailable};
  const std::vector<Case> cases{
      {"403", [](StandinXplane& xp) { xp.set_blocked(true); }, blocked},
      {"too old", [](StandinXplane& xp) { xp.set_too_old(true); }, too_old},
      {"capabilities 500",
       [](StandinXplane& xp) { xp.capabilities_route().set_reply(Reply::json(500, "{}")); },
       kNotRunning},
      {"capabilities {}",
       [](StandinXplane& xp) { xp.capabilities_route().set_reply(Reply::json(200, "{}")); },
       kNotRunning},
      {"capabilities malformed",
       [](StandinXplane& xp) {
         xp.capabilities_route().set_reply(Reply::json(200, R"({"api":{"versions":["v2"]})"));
       },
       kNotRunning},
      {"probe 403",
       [](StandinXplane& xp) {
         xp.capabilities_route().set_reply(Reply::html(404, "no"));
         xp.count_route().set_reply(Reply::json(403, "{}"));
       },
       blocked},
      {"lookup 403",
       [](StandinXplane& xp) { xp.lookup_route("v2").set_reply(Reply::json(403, "{}")); }, blocked},
      {"lookup 204", [](StandinXplane& xp) { xp.lookup_route("v2").set_reply(Reply::empty(204)); },
       kNotRunning},
      {"lookup without data",
       [](StandinXplane& xp) { xp.lookup_route("v2").set_reply(Reply::json(200, "{}")); },
       kNotRunning},
      {"lookup empty",
       [](StandinXplane& xp) {
         xp.lookup_route("v2").set_reply(Reply::json(200, R"({"data":[]})"));
       },
       too_old},
      {"latitude missing",
       [](StandinXplane& xp) { xp.forget("sim/flightmodel/position/latitude"); }, too_old},
      {"upgrade refused",
       [](StandinXplane& xp) {
         xp.websocket_route("v2").enqueue(Reply::json(400, "{}"));
         xp.websocket_route("v2").enqueue(Reply::json(400, "{}"));
       },
       kNotRunning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinXplane xp;
    c.script(xp);
    xp.start();
    start(xp.host());
    EXPECT_EQ(status_of(log().next()), c.status);
    // The same outcome again is not reported again.
    advance(5s);
    ASSERT_TRUE(clock->wait_for_sleepers(1));  // the next attempt has ended
    EXPECT_TRUE(stop_quietly());
  }
}

TEST_F(XplaneLinkTest, NothingListeningIsNotRunning) {
  StandinXplane xp;
  const auto port = xp.start();
  xp.stop();
  start("127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(status_of(log().next()), kNotRunning);
}

// A server that accepts the TCP connection and then never answers must not
// hang the supervisor: each step is bounded and ends as "not running".
TEST_F(XplaneLinkTest, HalfOpenServerIsNotRunning) {
  StandinXplane xp;
  xp.start();
  xp.set_stall_handshake(true);
  // The program's own deadlines (4 s), waited out in real time: the attempt after the stalls
  // must connect, and a shorter deadline would race a busy machine there.
  start(xp.host());
  EXPECT_EQ(status_of(log().next(10s)), kNotRunning) << "WebSocket handshake never answered";

  xp.set_stall_handshake(false);
  xp.set_half_open(true);
  advance(5s);
  ASSERT_TRUE(clock->wait_for_sleepers(1)) << "HTTP never answered: the attempt still ends";
  xp.set_half_open(false);
  advance(5s);
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);
}

TEST_F(XplaneLinkTest, SubscriptionTextAndPerNameLookup) {
  StandinXplane xp;
  // An aircraft without the shared cockpit: the combined lookup answers 404.
  for (const char* name :
       {"CL650/shared_ckpt/is_active", "CL650/shared_ckpt/is_guest", "CL650/shared_ckpt/my_role"}) {
    xp.forget(name);
  }
  xp.start();
  start(xp.host());
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);
  ASSERT_TRUE(xp.wait_subscribed(5s));
  EXPECT_EQ(xp.lookup_route("v2").calls(), 1u + 42u);

  DatarefIds ids;
  for (const auto& spec : DATAREFS) {
    if (auto id = xp.id_of(std::string(spec.name)); id && !spec.name.starts_with("CL650")) {
      ids[std::string(spec.name)] = *id;
    }
  }
  ASSERT_EQ(ids.size(), 39u);
  EXPECT_EQ(xp.subscriptions().at(0), build_subscription(ids).text);
}

TEST_F(XplaneLinkTest, SamplesFollowTheValues) {
  StandinXplane xp;
  const SimAircraft aircraft{"B738", "D-ABCD", "Boeing 737-800"};
  const SimState state = cruising();
  xp.set_state(state, aircraft);
  xp.start();
  start(xp.host());
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);

  // The values pushed on subscription: identity first, then the sample.
  auto identity = log().next();
  ASSERT_TRUE(identity && std::holds_alternative<SimAircraftEvent>(*identity));
  EXPECT_EQ(std::get<SimAircraftEvent>(*identity).aircraft, aircraft);
  const SimState first = sample_of(log().next());
  EXPECT_EQ(first.t, 0.0);
  EXPECT_EQ(first.at_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                             clock->wall_now().time_since_epoch())
                             .count());
  // What the stand-in made of the sample comes back as the same sample.
  SimState expected = state;
  expected.t = first.t;
  expected.at_ms = first.at_ms;
  for (double* f : {&expected.alt_ft, &expected.agl_ft, &expected.gs_kt})
    *f = std::round(*f * 1e6) / 1e6;
  SimState got = first;
  for (double* f : {&got.alt_ft, &got.agl_ft, &got.gs_kt}) *f = std::round(*f * 1e6) / 1e6;
  EXPECT_EQ(got, expected);

  // Nothing changes: the 1-s tick still publishes the values held.
  advance(1s);
  const SimState ticked = sample_of(log().next());
  EXPECT_EQ(ticked.t, 1.0);
  EXPECT_EQ(ticked.lat, state.lat);

  // A change arrives as an update with only that value; it is published at
  // once when the last publish is at least 0.095 s old.
  clock->advance(95ms);
  SimState moved = state;
  moved.lat += 0.01;
  xp.set_state(moved, aircraft);
  EXPECT_EQ(sample_of(log().next()).lat, moved.lat);
}

// A paused simulator or a cold and dark cockpit changes no value, so X-Plane
// sends nothing at all. The link pings it and takes the pong as a sign of
// life: ten minutes of such quiet keep the one connection, without a status.
TEST_F(XplaneLinkTest, QuietButAliveStaysConnectedForTenMinutes) {
  StandinXplane xp;
  xp.set_state(cruising(), {"A320", "", ""});
  xp.start();
  start(xp.host());
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);
  ASSERT_TRUE(log().next());  // identity
  ASSERT_TRUE(log().next());  // first sample at 0 s
  const std::size_t updates = xp.updates_sent();
  std::size_t pings = 0;
  int quiet_until = 0;  // pings go out at least 5 s apart
  for (int s = 1; s <= 600; ++s) {
    advance(1s);
    // Every tick publishes the values held; nothing else is sent.
    ASSERT_EQ(sample_of(log().next()).t, s);
    // The manual clock outruns real time: once a ping has reached the
    // stand-in, give its pong a moment to come back before time moves on.
    if (s < quiet_until) continue;
    for (int i = 0; i < 2 && xp.pings_received() == pings; ++i) std::this_thread::sleep_for(1ms);
    if (xp.pings_received() != pings) {
      pings = xp.pings_received();
      quiet_until = s + 3;
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_EQ(xp.updates_sent(), updates) << "the stand-in stayed quiet";
  // A ping 5 s after the last pong, a little more when the pong is taken a
  // tick or two late: the link kept asking, and each answer kept it.
  EXPECT_GE(xp.pings_received(), 60u);
  EXPECT_EQ(xp.websocket_route("v2").calls(), 1u) << "no reconnection";
  EXPECT_EQ(xp.open_sessions(), 1u);
  EXPECT_TRUE(stop_quietly());
}

// A simulator that hangs keeps its TCP connection but answers nothing, not
// even a ping: exactly 30 s after its last message the link is still up, and
// the first tick after that ends it.
TEST_F(XplaneLinkTest, HungSimulatorIsNoticedAfterThirtySeconds) {
  StandinXplane xp;
  xp.set_state(cruising(), {"A320", "", ""});
  xp.start();
  start(xp.host());
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);
  ASSERT_TRUE(log().next());  // identity
  ASSERT_TRUE(log().next());  // first sample at 0 s: the last message from X-Plane
  xp.hang_sessions();
  for (int s = 1; s <= 30; ++s) {
    advance(1s);
    EXPECT_EQ(sample_of(log().next()).t, s) << "exactly 30 s of silence is still connected";
  }
  advance(1s);
  EXPECT_EQ(status_of(log().next()), kNotRunning);
  EXPECT_EQ(xp.pings_received(), 0u) << "a hung simulator reads nothing";
}

TEST_F(XplaneLinkTest, CloseFromXplaneReportsNotRunningAgain) {
  StandinXplane xp;
  xp.capabilities_route().enqueue(Reply::json(500, "{}"));
  xp.start();
  start(xp.host());
  EXPECT_EQ(status_of(log().next()), kNotRunning);
  advance(5s);
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);
  ASSERT_TRUE(xp.wait_subscribed(5s));
  xp.close_sessions();
  EXPECT_EQ(status_of(log().next()), kNotRunning);
}

// A session's helper tasks (its tick, its stop watch) end with it: after a few connections
// that X-Plane closed, the retry wait is the only thing asleep on the clock.
TEST_F(XplaneLinkTest, EndedSessionsLeaveOnlyTheRetryWaitAsleep) {
  StandinXplane xp;
  xp.set_state(cruising(), {"B738", "D-ABCD", "Boeing 737-800"});
  xp.start();
  start(xp.host());
  const auto next_status = [&] {
    for (;;) {
      auto e = log().next();
      if (!e || std::holds_alternative<SimStatusEvent>(*e)) return status_of(e);
    }
  };
  for (int connection = 0; connection < 4; ++connection) {
    SCOPED_TRACE("connection " + std::to_string(connection));
    if (connection > 0) advance_past_retry();
    EXPECT_EQ(next_status().state, LinkState::Connected);
    ASSERT_TRUE(xp.wait_subscribed(5s, connection + 1));
    xp.close_sessions();
    EXPECT_EQ(next_status(), kNotRunning);
  }
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_FALSE(clock->wait_for_sleepers(2, 300ms));
  EXPECT_EQ(clock->sleeper_count(), 1u);
}

// X-Plane quits and is started again: one waiting status, nothing more while
// it is away, and the next attempt, 5 s later, connects and reports the
// aircraft again.
TEST_F(XplaneLinkTest, RestartedXplaneIsFoundWithinFiveSeconds) {
  const SimAircraft aircraft{"B738", "D-ABCD", "Boeing 737-800"};
  auto xp = std::make_unique<StandinXplane>();
  xp->set_state(cruising(), aircraft);
  const auto port = xp->start();
  start(xp->host());
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);
  ASSERT_TRUE(log().next());  // identity
  ASSERT_TRUE(log().next());  // sample

  xp.reset();  // X-Plane quits
  EXPECT_EQ(status_of(log().next()), kNotRunning);
  advance(5s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // that attempt failed, quietly

  xp = std::make_unique<StandinXplane>(StandinXplaneOptions{.port = port});
  xp->set_state(cruising(), aircraft);
  xp->start();
  advance(4999ms);
  advance(1ms);
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);
  auto identity = log().next();
  ASSERT_TRUE(identity && std::holds_alternative<SimAircraftEvent>(*identity));
  EXPECT_EQ(std::get<SimAircraftEvent>(*identity).aircraft, aircraft);
  EXPECT_EQ(sample_of(log().next()).lat, cruising().lat);
}

TEST_F(XplaneLinkTest, StopEndsWithoutStatus) {
  StandinXplane xp;
  xp.start();
  start(xp.host());
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);
  ASSERT_TRUE(xp.wait_subscribed(5s));
  EXPECT_TRUE(stop_quietly());
}

TEST_F(XplaneLinkTest, StopDuringTheRetryWait) {
  start("127.0.0.1:1");
  EXPECT_EQ(status_of(log().next()), kNotRunning);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_TRUE(stop_quietly());
}

TEST_F(XplaneLinkTest, OversizedInputIsRefused) {
  {
    SCOPED_TRACE("HTTP body over the cap");
    StandinXplane xp;
    xp.capabilities_route().set_reply(
        Reply::json(200, R"({"api":{"versions":["v2"]},"pad":")" + std::string(4096, 'x') + "\"}"));
    xp.start();
    XplaneLinkOptions options;
    options.limits.max_http_body = 1024;
    start(xp.host(), options);
    EXPECT_EQ(status_of(log().next()), kNotRunning);
    EXPECT_TRUE(stop_quietly());
  }
  SCOPED_TRACE("WebSocket message over the cap");
  StandinXplane xp;
  xp.start();
  XplaneLinkOptions options;
  options.limits.max_ws_message = 1024;
  start(xp.host(), options);
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);
  ASSERT_TRUE(xp.wait_subscribed(5s));
  xp.send_raw(R"({"type":"dataref_update_values","data":{"1":")" + std::string(4096, 'x') + "\"}}");
  EXPECT_EQ(status_of(log().next()), kNotRunning);
}

// The link sees a played flight as the flight that was generated: every field
// survives the way through X-Plane's units and the WebSocket, except the
// times (the link's own clock) and slew (X-Plane has none).
void expect_same_sample(const SimState& got, const SimState& want, std::size_t index) {
  SimState a = got, b = want;
  a.t = b.t = 0;
  a.at_ms = b.at_ms = 0;
  b.slew = false;
  for (auto [x, y] : {std::pair{&a.alt_ft, &b.alt_ft},
                      {&a.press_alt_ft, &b.press_alt_ft},
                      {&a.ind_alt_ft, &b.ind_alt_ft},
                      {&a.agl_ft, &b.agl_ft},
                      {&a.gs_kt, &b.gs_kt},
                      {&a.heading_true, &b.heading_true}}) {
    EXPECT_NEAR(*x, *y, 1e-6 * std::max(1.0, std::abs(*y))) << "sample " << index;
    *x = *y;
  }
  EXPECT_EQ(a, b) << "sample " << index;
}

TEST_F(XplaneLinkTest, PlayedFlightArrivesUnchanged) {
  scenario::Options flight;
  flight.variant = scenario::Variant::TouchAndGo;
  flight.spacing_s = 4.0;  // the whole flight, boarding to deboarding, in fewer samples
  const auto samples = scenario::generate_flight(flight).samples;
  ASSERT_GT(samples.size(), 100u);

  // Updates at 100 Hz instead of X-Plane's 10, so the lock step runs fast.
  StandinXplane xp({.push_interval = 10ms});
  const SimAircraft aircraft{"A320", "B-6543", "Airbus A320neo"};
  xp.set_state(samples[0], aircraft);
  xp.start();
  start(xp.host());
  EXPECT_EQ(status_of(log().next()).state, LinkState::Connected);
  ASSERT_TRUE(log().next());  // identity
  expect_same_sample(sample_of(log().next()), samples[0], 0);
  // Lock step: each update is published because the link's clock moved on
  // by the spacing since the previous one.
  for (std::size_t i = 1; i < samples.size(); ++i) {
    clock->advance(100ms);
    if (xp.set_state(samples[i], aircraft) == 0) continue;  // nothing changed
    expect_same_sample(sample_of(log().next()), samples[i], i);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tarnel
