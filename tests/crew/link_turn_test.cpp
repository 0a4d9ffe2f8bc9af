// Peer links through a TURN server (coturn, started by the test on 127.0.0.1).
#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.h"
#include "base/runtime.h"
#include "crew/rtc/link_frame.h"
#include "crew/rtc/peer_link.h"
#include "link_harness.h"
#include "turn_server.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

// The offering side may use relay candidates only; the answering side has host candidates
// on 127.0.0.1. Every packet between them then passes through the TURN server.
test::PairOptions relayed_pair(const test::TurnServer& turn) {
  test::PairOptions options = test::loopback_pair();
  options.offerer_servers.push_back(turn.ice_server());
  options.offerer_transport.relay_only = true;
  return options;
}

boost::asio::awaitable<void> relayed_link(boost::asio::any_io_executor executor,
                                          std::shared_ptr<Clock> clock, test::PairOptions options) {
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
  pair->offerer.link->close_link();
  pair->answerer.link->close_link();
}

TEST(LinkTurnTest, ARelayOnlyLinkOpensThroughTurnAndTheProbeReportsRelayed) {
  test::TurnServer turn;
  ASSERT_TRUE(turn.start()) << turn.failure();
  Runtime& rt = test::link_runtime();
  test::run_scenario(
      rt, relayed_link(rt.executor(), std::make_shared<SystemClock>(), relayed_pair(turn)));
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
