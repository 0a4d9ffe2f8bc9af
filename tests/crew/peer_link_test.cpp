// Two real peer links in one process, joined on 127.0.0.1.
#include "crew/rtc/peer_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "base/clock.h"
#include "base/runtime.h"
#include "crew/rtc/link_frame.h"
#include "crew/rtc/link_signalling.h"
#include "link_harness.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using test::LinkPair;

// Upper bounds, not delays: a wait ends as soon as its event arrives, so only a failing run takes
// this long. Opening gets more time than a message because the two links must first exchange
// signals and connect.
constexpr auto kOpenLimit = 15s;
constexpr auto kMessageLimit = 5s;

// Sends `message` from one link and expects it, whole and on the same slot, on the other.
// g++ 12 resumes coroutines wrongly around `if (!co_await f(...))` and reference locals kept
// across suspensions: results go into named locals first, links and queues by pointer.
boost::asio::awaitable<bool> delivered(LinkHandle* from, QueueReceiver<LinkEvent>* to_events,
                                       std::uint8_t slot, std::vector<std::uint8_t> message,
                                       Clock* clock) {
  // ADD_FAILURE with co_return false stands in for ASSERT here and below: gtest's ASSERT macros
  // expand to a plain return, which a coroutine may not contain. The caller has to look at the
  // result to stop.
  if (!from->link_send(slot, message)) {
    ADD_FAILURE() << "link_send refused a message on slot " << int(slot);
    co_return false;
  }
  // The very next event must be the message. A state event still waiting in the queue would fail
  // the test here, so callers open both links before they call this.
  auto event = co_await test::next_event(*to_events, *clock, kMessageLimit);
  if (!event || event->kind != LinkEvent::Kind::Data) {
    ADD_FAILURE() << "no message arrived on slot " << int(slot);
    co_return false;
  }
  EXPECT_EQ(event->slot, slot);
  EXPECT_EQ(event->bytes, message);
  // The two EXPECTs above record what differs but do not stop the coroutine; the same comparison
  // is returned so that the caller can.
  co_return event->slot == slot && event->bytes == message;
}

// A pings B on "reliable"; B answers as the crew runtime does; A gets the same value back.
boost::asio::awaitable<bool> ping_answered(LinkHandle* a, QueueReceiver<LinkEvent>* a_events,
                                           LinkHandle* b, QueueReceiver<LinkEvent>* b_events,
                                           std::uint64_t value, Clock* clock) {
  // The test plays the crew runtime's part: it builds the pong itself and sends it from B. Nothing
  // here depends on a link answering a ping on its own.
  std::vector<std::uint8_t> ping = frame_ping(value);
  bool pinged = co_await delivered(a, b_events, kReliableSlot, std::move(ping), clock);
  if (!pinged) co_return false;
  std::vector<std::uint8_t> pong = frame_pong(value);
  bool answered = co_await delivered(b, a_events, kReliableSlot, std::move(pong), clock);
  co_return answered;
}

// Round 3 on slot 1 gives 03 01 00 FF 7E. The first two bytes tell rounds and slots apart, so a
// message that turned up on the wrong slot would not compare equal. The zero byte in the middle
// would cut the packet short wherever it was handled as a C string.
std::vector<std::uint8_t> make_packet(int round, std::uint8_t slot) {
  return {std::uint8_t(round), slot, 0x00, 0xFF, 0x7E};
}

// The executor and the clock are taken by value: a coroutine keeps its parameters in its frame,
// while a reference could dangle after the first suspension. Each step that fails ends the round
// early, since the later steps need a working link.
boost::asio::awaitable<void> open_exchange_close(boost::asio::any_io_executor executor,
                                                 std::shared_ptr<Clock> clock, int round) {
  test::PairOptions options = test::loopback_pair();
  auto made = co_await test::make_link_pair(executor, clock, std::move(options));
  if (!made) co_return;
  // `made` owns both links and their queues and lives in the coroutine's frame, so this pointer
  // and the four taken from it below hold until the coroutine ends.
  LinkPair* pair = &*made;
  bool opened = co_await test::both_open(*pair, *clock, kOpenLimit);
  if (!opened) co_return;
  LinkHandle* a = pair->offerer.link.get();
  LinkHandle* b = pair->answerer.link.get();
  auto* a_events = &pair->offerer.events;
  auto* b_events = &pair->answerer.events;

  for (int s = 0; s < 2; ++s) {
    auto slot = static_cast<std::uint8_t>(s);
    std::vector<std::uint8_t> packet = make_packet(round, slot);
    bool there = co_await delivered(a, b_events, slot, frame_packet(packet), clock.get());
    if (!there) co_return;
    // The way back carries six bytes instead of five, so the first packet cannot pass for the
    // reply.
    packet.push_back(0x42);
    bool back = co_await delivered(b, a_events, slot, frame_packet(packet), clock.get());
    if (!back) co_return;
  }
  // Shift binds tighter than `|`, and the constant fits in the low 40 bits, so the round number
  // sits above it untouched: round 3 gives 0x030102030405. The value needs more than 32 bits and
  // would not survive being narrowed. The second ping uses the next value, ending in 06, so the
  // two exchanges differ.
  auto first = std::uint64_t(round) << 40 | 0x0102030405ull;
  bool a_pinged = co_await ping_answered(a, a_events, b, b_events, first, clock.get());
  if (!a_pinged) co_return;
  bool b_pinged = co_await ping_answered(b, b_events, a, a_events, first + 1, clock.get());
  if (!b_pinged) co_return;

  a->close_link();
  // The side that closes is told so as well, through its own queue. Waiting for that event first
  // means the refused send below is tried on a link known to be closed.
  auto closed = co_await test::next_state_event(*a_events, *clock, 1s);
  CHECK_TRUE(closed && closed->kind == LinkEvent::Kind::Closed);
  CHECK_FALSE(a->link_send(kReliableSlot, frame_ping(1)));
  // B has not been asked to close yet; it must find out from A's going away. That depends on the
  // connection between them, hence the longer limit than for A's own event.
  auto peer_closed = co_await test::next_state_event(*b_events, *clock, 10s);
  bool answerer_closed = peer_closed && peer_closed->kind == LinkEvent::Kind::Closed;
  CHECK_TRUE(answerer_closed);
  CHECK_FALSE(b->link_send(kReliableSlot, frame_ping(1)));
  b->close_link();
  // Closed is reported once, whoever closes first.
  auto again = co_await test::next_state_event(*b_events, *clock, 300ms);
  // That no event comes can only be shown by waiting a while, so a passing round normally spends
  // this time here.
  CHECK_FALSE(again.has_value());
}

TEST(PeerLinkTest, TwoLinksOpenExchangeFramesBothWaysAndCloseTwentyTimes) {
  Runtime& rt = test::link_runtime();
  auto clock = std::make_shared<SystemClock>();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A failed check inside the coroutine is only recorded, so the scenario's result is not
    // enough: HasFailure is asked too. Stopping at the first bad round keeps its messages from
    // being buried under those of later ones.
    if (!test::run_scenario(rt, open_exchange_close(rt.executor(), clock, round))) break;
    if (::testing::Test::HasFailure()) break;
  }
}

boost::asio::awaitable<void> size_limits(boost::asio::any_io_executor executor,
                                         std::shared_ptr<Clock> clock) {
  test::PairOptions options = test::loopback_pair();
  auto made = co_await test::make_link_pair(executor, clock, std::move(options));
  if (!made) co_return;
  LinkPair* pair = &*made;
  bool opened = co_await test::both_open(*pair, *clock, kOpenLimit);
  if (!opened) co_return;
  LinkHandle* a = pair->offerer.link.get();

  // One byte over the limit, while `largest` below is exactly at it, so the pair pins down the
  // boundary from both sides.
  std::vector<std::uint8_t> too_large(rtc::kMaxMessageSize + 1, 0x5A);
  CHECK_FALSE(a->link_send(kReliableSlot, too_large));
  CHECK_FALSE(a->link_send(kFastSlot, too_large));
  CHECK_FALSE(a->link_send(2, frame_ping(1)));  // there is no slot 2
  // The refusal leaves the slot working, up to the largest message.
  std::vector<std::uint8_t> largest(rtc::kMaxMessageSize, 0xA5);
  largest[0] = 0;
  // The result is not needed: `delivered` has recorded any failure, and the ping that follows is
  // worth trying either way.
  co_await delivered(a, &pair->answerer.events, kReliableSlot, largest, clock.get());
  co_await delivered(a, &pair->answerer.events, kReliableSlot, frame_ping(7), clock.get());
  a->close_link();
  pair->answerer.link->close_link();
}

TEST(PeerLinkTest, MessagesOverTheSizeLimitAreRefusedAndTheSlotKeepsWorking) {
  Runtime& rt = test::link_runtime();
  test::run_scenario(rt, size_limits(rt.executor(), std::make_shared<SystemClock>()));
}

boost::asio::awaitable<void> unopened_link(boost::asio::any_io_executor executor,
                                           std::shared_ptr<Clock> clock) {
  // An answering link that never receives an offer never opens.
  auto setup = co_await test::loopback_link(executor, clock, false);
  if (!setup) co_return;
  LinkHandle* link = setup->link.get();
  // Sending before the link is open must be refused on both slots, not queued for later.
  CHECK_FALSE(link->link_send(kFastSlot, frame_ping(1)));
  CHECK_FALSE(link->link_send(kReliableSlot, frame_ping(1)));
  CHECK_TRUE(link->link_kind() == LinkKind::Unknown);
  link->close_link();
  link->close_link();
  // `next_event` takes whatever comes first, so this also shows that nothing, not even an Open,
  // was queued before Closed. The two closes above must lead to this one event.
  auto first = co_await test::next_event(setup->events, *clock, 1s);
  CHECK_TRUE(first && first->kind == LinkEvent::Kind::Closed);
  auto second = co_await test::next_event(setup->events, *clock, 300ms);
  CHECK_FALSE(second.has_value());  // Closed is pushed once
  CHECK_FALSE(link->link_send(kReliableSlot, frame_ping(1)));
}

TEST(PeerLinkTest, ALinkThatNeverOpenedRefusesSendsAndClosesOnce) {
  Runtime& rt = test::link_runtime();
  test::run_scenario(rt, unopened_link(rt.executor(), std::make_shared<SystemClock>()));
}

boost::asio::awaitable<void> offer_first(boost::asio::any_io_executor executor,
                                         std::shared_ptr<Clock> clock) {
  auto setup = co_await test::loopback_link(executor, clock, true);
  if (!setup) co_return;
  // This wait has no limit of its own, unlike the candidate loop below. Being the first receive,
  // it proves that the offer is at the head of the queue.
  auto first = co_await setup->signals.receive();
  CHECK_TRUE(first && first->kind == SignalKind::Offer);
  // Gathering on 127.0.0.1 gives at least one candidate, and only after the offer.
  auto deadline = clock->now() + 5s;
  int candidates = 0;
  // The inner loop empties the queue without waiting, then the outer one sleeps 20 ms before
  // looking again. It stops after the first batch that held a candidate; a second offer in that
  // batch would fail the kind check.
  while (candidates == 0 && clock->now() < deadline) {
    while (auto next = setup->signals.try_receive()) {
      EXPECT_EQ(next->kind, SignalKind::Candidate);
      ++candidates;
    }
    co_await clock->sleep_for(20ms);
  }
  EXPECT_GT(candidates, 0);
  setup->link->close_link();
}

TEST(PeerLinkTest, AnOfferingLinkQueuesItsOfferBeforeAnyCandidate) {
  Runtime& rt = test::link_runtime();
  test::run_scenario(rt, offer_first(rt.executor(), std::make_shared<SystemClock>()));
}

boost::asio::awaitable<void> probe_direct(boost::asio::any_io_executor executor,
                                          std::shared_ptr<Clock> clock) {
  test::PairOptions options = test::loopback_pair();
  auto made = co_await test::make_link_pair(executor, clock, std::move(options));
  if (!made) co_return;
  bool opened = co_await test::both_open(*made, *clock, kOpenLimit);
  if (!opened) co_return;
  // Each side finds out the kind for itself, so both are asked. It starts as Unknown and is not
  // known at the moment of opening, hence a wait instead of a single look.
  bool offerer_direct =
      co_await test::kind_becomes(*made->offerer.link, LinkKind::Direct, *clock, 2s);
  CHECK_TRUE(offerer_direct);
  bool answerer_direct =
      co_await test::kind_becomes(*made->answerer.link, LinkKind::Direct, *clock, 2s);
  CHECK_TRUE(answerer_direct);
  made->offerer.link->close_link();
  made->answerer.link->close_link();
}

TEST(PeerLinkTest, TheProbeReportsADirectLinkSoonAfterItOpens) {
  Runtime& rt = test::link_runtime();
  test::run_scenario(rt, probe_direct(rt.executor(), std::make_shared<SystemClock>()));
}

// The answerer receives an offer whose certificate fingerprint is not the offerer's: as if
// somebody on the path had swapped the certificate.
void tamper_fingerprint(LinkSignal& signal) {
  // Candidates pass through unchanged, so the two sides can still reach each other and it is the
  // certificate check that decides.
  if (signal.kind != SignalKind::Offer) return;
  auto offer = read_session_description(signal.payload);
  if (!offer) return;
  auto at = offer->sdp.find("a=fingerprint:sha-256 ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "the offer carries no SHA-256 fingerprint";
    return;
  }
  // A reference into the offer's text: the change below must be made before the offer is written
  // back to the payload.
  char& digit = offer->sdp[at + std::strlen("a=fingerprint:sha-256 ")];
  // An 'A' becomes 'B' and anything else becomes 'A', so 3F turns into AF and AF into BF. The text
  // keeps its length and form, and the description can still be parsed; only the fingerprint no
  // longer matches.
  digit = digit == 'A' ? 'B' : 'A';
  signal.payload = write_session_description(*offer);
}

boost::asio::awaitable<void> tampered(boost::asio::any_io_executor executor,
                                      std::shared_ptr<Clock> clock) {
  test::PairOptions options = test::loopback_pair();
  // Only what the offerer sends is rewritten. The answerer's own fingerprint reaches the offerer
  // intact, which is why the offerer may get as far as opening.
  options.rewrite_offerer_signals = std::make_shared<const test::SignalRewrite>(tamper_fingerprint);
  auto made = co_await test::make_link_pair(executor, clock, std::move(options));
  if (!made) co_return;
  test::LinkPair* pair = &*made;
  // The side that was told the wrong fingerprint refuses the peer: it never opens.
  auto answerer = co_await test::next_state_event(pair->answerer.events, *clock, 10s);
  // The first state event has to be Closed. An Open here fails the check even if a Closed would
  // follow.
  bool answerer_refused = answerer && answerer->kind == LinkEvent::Kind::Closed;
  CHECK_TRUE(answerer_refused);
  // The other side loses its peer and closes too (it may have seen its channels open).
  auto offerer = co_await test::next_state_event(pair->offerer.events, *clock, 10s);
  // One Open is allowed and skipped; the event after it must then be Closed. If the first event
  // was Closed already, this is passed over.
  if (offerer && offerer->kind == LinkEvent::Kind::Open) {
    offerer = co_await test::next_state_event(pair->offerer.events, *clock, 10s);
  }
  bool offerer_closed = offerer && offerer->kind == LinkEvent::Kind::Closed;
  CHECK_TRUE(offerer_closed);
  // Both links have normally closed by now; closing them again is allowed and covers the runs
  // where a check above failed.
  pair->offerer.link->close_link();
  pair->answerer.link->close_link();
}

TEST(PeerLinkTest, APeerWhoseCertificateIsNotTheOneAnnouncedNeverOpensTheLink) {
  Runtime& rt = test::link_runtime();
  test::run_scenario(rt, tampered(rt.executor(), std::make_shared<SystemClock>()));
}

}  // namespace
}  // namespace tarnel
