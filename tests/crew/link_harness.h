#pragma once
// Test helpers for peer links: running a scenario on the runtime from a test, carrying the
// signals of two links to each other in-process, and waiting for link events.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "crew/rtc/peer_link.h"

// EXPECT_TRUE and EXPECT_FALSE do not compile inside coroutines with g++ 12 ("array used as
// initializer"); these do the same through a plain function.
#define CHECK_TRUE(cond) \
  ::tarnel::test::check(static_cast<bool>(cond), true, #cond, __FILE__, __LINE__)
#define CHECK_FALSE(cond) \
  ::tarnel::test::check(static_cast<bool>(cond), false, #cond, __FILE__, __LINE__)

namespace tarnel::test {

// Records a failure at file:line when `value` is not `want`.
void check(bool value, bool want, const char* text, const char* file, int line);

// One runtime for every test of the process, never destroyed: the WebRTC layer's loop
// thread lives as long as the process and may still drop a connection's last reference
// (and with it a handle on the runtime's executor) after a test has ended.
Runtime& link_runtime();

// Runs `task` on `rt` and waits for it; fails the test (and returns false) when it has not
// finished within `limit`.
bool run_scenario(Runtime& rt, boost::asio::awaitable<void> task,
                  std::chrono::seconds limit = std::chrono::seconds(60));

// A link gathering on 127.0.0.1 only, with no ICE servers; nullopt (with the reason
// recorded as a test failure) when it cannot be made.
boost::asio::awaitable<std::optional<LinkSetup>> loopback_link(
    boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock, bool offering);

// The next event within `limit`; nullopt on time-out or when the queue has ended.
boost::asio::awaitable<std::optional<LinkEvent>> next_event(QueueReceiver<LinkEvent>& events,
                                                            Clock& clock,
                                                            std::chrono::milliseconds limit);

// The next event that is not Data (Data events before it are dropped).
boost::asio::awaitable<std::optional<LinkEvent>> next_state_event(QueueReceiver<LinkEvent>& events,
                                                                  Clock& clock,
                                                                  std::chrono::milliseconds limit);

// Pings `link` every second on its reliable channel, as every station pings its links, until
// the link refuses (it is closed); values count up from `first`.
boost::asio::awaitable<void> keep_pinging(std::shared_ptr<LinkHandle> link,
                                          std::shared_ptr<Clock> clock, std::uint64_t first = 0);

// Applies every signal of one link to the other, in order, as the session's signalling
// would; ends when the first link's signal queue ends. Holds the receiving link weakly.
// Each payload is also added to `seen` when given (under its lock).
struct SeenSignals {
  std::mutex mutex;
  std::vector<LinkSignal> signals;
};
// `rewrite`, when given, may change each signal before it is applied (a tampering path).
using SignalRewrite = std::function<void(LinkSignal&)>;
boost::asio::awaitable<void> carry_signals(QueueReceiver<LinkSignal> signals,
                                           std::weak_ptr<PeerLink> to,
                                           std::shared_ptr<SeenSignals> seen = nullptr,
                                           std::shared_ptr<const SignalRewrite> rewrite = nullptr);

// Two links joined in-process: `offerer` made the offer, `answerer` answered it.
struct LinkPair {
  LinkSetup offerer;
  LinkSetup answerer;
};

struct PairOptions {
  std::vector<CrewIceServer> offerer_servers;
  std::vector<CrewIceServer> answerer_servers;
  LinkTransportOptions offerer_transport;
  LinkTransportOptions answerer_transport;
  std::shared_ptr<SeenSignals> seen;  // every signal carried, when set
  // Applied on the way to the answerer. (Held by pointer: g++ 12 miscompiles coroutines
  // that take a std::function inside their parameters.)
  std::shared_ptr<const SignalRewrite> rewrite_offerer_signals;
};

// Gathering on 127.0.0.1 only. (Made by functions: g++ 12 cannot compile such braced
// values as arguments inside a co_await.)
LinkTransportOptions loopback_only();
PairOptions loopback_pair();

// Makes both links and starts carrying their signals; nullopt (with a test failure) when
// either cannot be made.
boost::asio::awaitable<std::optional<LinkPair>> make_link_pair(
    boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock, PairOptions options);

// Waits until both links have reported Open.
boost::asio::awaitable<bool> both_open(LinkPair& pair, Clock& clock,
                                       std::chrono::milliseconds limit);

// Waits until the link's kind is `want`, polling; false when the limit passes first.
boost::asio::awaitable<bool> kind_becomes(LinkHandle& link, LinkKind want, Clock& clock,
                                          std::chrono::milliseconds limit);

}  // namespace tarnel::test
