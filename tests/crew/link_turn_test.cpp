// Peer links through a TURN server (coturn, started by the test on 127.0.0.1).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/clock_manual.h"
#include "base/runtime.h"
#include "crew/rtc/link_frame.h"
#include "crew/rtc/peer_link.h"
#include "link_harness.h"
#include "turn_server.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

// The offering side may use relay candidates only; the answering side has host candidates
// on 127.0.0.1. Every packet between them then passes through the TURN server, reached over
// UDP, or over TCP with `transport` "tcp".
test::PairOptions relayed_pair(const test::TurnServer& turn, const char* transport = nullptr) {
  test::PairOptions options = test::loopback_pair();
  options.offerer_servers.push_back(turn.ice_server(transport));
  options.offerer_transport.relay_only = true;
  return options;
}

// Waits (a few seconds at most) until the server holds no allocation.
bool allocations_released(const test::TurnServer& turn) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (turn.live_allocations() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

boost::asio::awaitable<void> relayed_link(boost::asio::any_io_executor executor,
                                          std::shared_ptr<Clock> clock, test::PairOptions options,
                                          const test::TurnServer* turn) {
  auto made = co_await test::make_link_pair(executor, clock, std::move(options));
  if (!made) co_return;
  test::LinkPair* pair = &*made;
  bool opened = co_await test::both_open(*pair, *clock, 20s);
  if (!opened) co_return;
  // Within about 500 ms of opening, once the pair is nominated.
  bool relayed = co_await test::kind_becomes(*pair->offerer.link, LinkKind::Relayed, *clock, 3s);
  CHECK_TRUE(relayed);
  // Frames pass through the relay both ways.
  CHECK_TRUE(pair->offerer.link->link_send(kReliableSlot, frame_ping(42)));
  auto ping = co_await test::next_event(pair->answerer.events, *clock, 15s);
  CHECK_TRUE(ping && ping->kind == LinkEvent::Kind::Data && ping->bytes == frame_ping(42));
  CHECK_TRUE(pair->answerer.link->link_send(kFastSlot, frame_pong(42)));
  auto pong = co_await test::next_event(pair->offerer.events, *clock, 5s);
  CHECK_TRUE(pong && pong->kind == LinkEvent::Kind::Data && pong->bytes == frame_pong(42));
  // The relay holds the link's allocations while it is open: what closing must give back.
  CHECK_TRUE(turn->live_allocations() > 0);
  pair->offerer.link->close_link();
  pair->answerer.link->close_link();
}

// Over UDP and over TCP to the server. Once both ends have closed, the server holds none of
// their allocations: closing gives them back rather than leaving them until they expire
// (ten minutes).
TEST(LinkTurnTest, ARelayOnlyLinkOpensThroughTurnAndTheProbeReportsRelayed) {
  for (const char* transport : {static_cast<const char*>(nullptr), "tcp"}) {
    SCOPED_TRACE(transport ? transport : "udp");
    test::TurnServer turn;
    ASSERT_TRUE(turn.start()) << turn.failure();
    Runtime& rt = test::link_runtime();
    test::run_scenario(rt, relayed_link(rt.executor(), std::make_shared<SystemClock>(),
                                        relayed_pair(turn, transport), &turn));
    EXPECT_TRUE(allocations_released(turn)) << turn.live_allocations() << " left";
  }
}

// A link that can never connect: its only server is a "turns:" one, which the stack does not
// speak (skipped), and it may use relay candidates only, so it has none. It closes at its
// deadline instead of waiting for ever; so does the answering end, which hears nothing. Both
// links run on a clock the scenario moves; its own waits are on real time.
boost::asio::awaitable<void> pathless_link(boost::asio::any_io_executor executor,
                                           std::shared_ptr<ManualClock> clock, std::uint16_t port) {
  test::PairOptions options = test::loopback_pair();
  CrewIceServer tls;
  tls.urls.push_back("turns:127.0.0.1:" + std::to_string(port));
  tls.username = test::TurnServer::kUser;
  tls.credential = test::TurnServer::kCredential;
  options.offerer_servers.push_back(tls);
  options.offerer_transport.relay_only = true;
  options.answerer_transport.relay_only = true;
  auto made = co_await test::make_link_pair(executor, clock, std::move(options));
  if (!made) co_return;
  SystemClock real;
  // Each end has its deadline and its probe asleep on the clock before the clock moves, so
  // both deadlines fall where the clock stood when the links were made (a deadline timed on
  // another clock never shows here).
  for (int i = 0; i < 1000 && clock->sleeper_count() < 4; ++i) co_await real.sleep_for(10ms);
  CHECK_TRUE(clock->sleeper_count() >= 4);

  clock->advance(kLinkConnectDeadline - 1ms);
  auto early = co_await test::next_state_event(made->offerer.events, real, 200ms);
  CHECK_FALSE(early.has_value());
  auto peer_early = co_await test::next_state_event(made->answerer.events, real, 200ms);
  CHECK_FALSE(peer_early.has_value());
  clock->advance(1ms);
  // Past the deadline both close without the clock moving on; the real waits are only for a
  // busy machine.
  auto closed = co_await test::next_state_event(made->offerer.events, real, 10s);
  CHECK_TRUE(closed && closed->kind == LinkEvent::Kind::Closed);
  auto peer_closed = co_await test::next_state_event(made->answerer.events, real, 10s);
  CHECK_TRUE(peer_closed && peer_closed->kind == LinkEvent::Kind::Closed);
  CHECK_FALSE(made->offerer.link->link_send(kReliableSlot, frame_ping(1)));
}

TEST(LinkTurnTest, ALinkWithNoPathClosesAtItsConnectDeadline) {
  Runtime& rt = test::link_runtime();
  test::run_scenario(rt, pathless_link(rt.executor(), std::make_shared<ManualClock>(), 5349));
}

boost::asio::awaitable<void> cut_link(boost::asio::any_io_executor executor,
                                      std::shared_ptr<Clock> clock, test::PairOptions options,
                                      test::TurnServer* turn) {
  auto made = co_await test::make_link_pair(executor, clock, std::move(options));
  if (!made) co_return;
  test::LinkPair* pair = &*made;
  bool opened = co_await test::both_open(*pair, *clock, 20s);
  if (!opened) co_return;
  tarnel::spawn(executor, test::keep_pinging(pair->offerer.link, clock));
  tarnel::spawn(executor, test::keep_pinging(pair->answerer.link, clock));
  // A link with traffic stays open well past the silence limit.
  auto early = co_await test::next_state_event(pair->offerer.events, *clock, 8s);
  CHECK_FALSE(early.has_value());

  // Every packet of the link is lost while the relay is stopped.
  turn->pause();
  auto cut_at = clock->now();
  auto closed = co_await test::next_state_event(pair->offerer.events, *clock, 15s);
  auto offerer_after = clock->now() - cut_at;
  CHECK_TRUE(closed && closed->kind == LinkEvent::Kind::Closed);
  auto peer_closed = co_await test::next_state_event(pair->answerer.events, *clock, 15s);
  CHECK_TRUE(peer_closed && peer_closed->kind == LinkEvent::Kind::Closed);
  // (The relay stays stopped until both ends have given up: once it runs again it passes
  // on what it held back, and the ends that still run would hear each other.)
  turn->resume();
  std::printf("link closed %lld ms after the relay stopped\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(offerer_after).count()));
  // Closed is final: the relay is back, the link stays closed.
  co_await clock->sleep_for(1s);
  CHECK_FALSE(pair->offerer.link->link_send(kReliableSlot, frame_ping(1)));
  CHECK_FALSE(pair->answerer.link->link_send(kReliableSlot, frame_ping(1)));
  pair->offerer.link->close_link();
  pair->answerer.link->close_link();
}

TEST(LinkTurnTest, ALinkWhosePacketsAreAllLostReportsClosed) {
  test::TurnServer turn;
  ASSERT_TRUE(turn.start()) << turn.failure();
  Runtime& rt = test::link_runtime();
  test::run_scenario(
      rt, cut_link(rt.executor(), std::make_shared<SystemClock>(), relayed_pair(turn), &turn),
      std::chrono::seconds(150));
}

}  // namespace
}  // namespace tarnel
