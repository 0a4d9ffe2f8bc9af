// An answering link facing a peer that opens more channels than "fast" and "reliable": only
// the first channel of each label is used.
#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "crew/rtc/link_frame.h"
#include "crew/rtc/link_signalling.h"
#include "crew/rtc/peer_link.h"
#include "crew/rtc/peer_connection.h"
#include "link_harness.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

// Turns the peer's candidate callbacks into queue entries that a coroutine can await in turn.
// Candidates found before that coroutine starts wait in the queue.
class CandidateQueue final : public rtc::PeerConnectionObserver {
 public:
  explicit CandidateQueue(QueueSender<rtc::IceCandidate> tx) : tx_(std::move(tx)) {}
  void on_ice_candidate(rtc::IceCandidate candidate) override { tx_.send(std::move(candidate)); }

 private:
  QueueSender<rtc::IceCandidate> tx_;
};

// Feeds the peer's candidates to the link until the queue ends or the link is gone. The weak
// pointer is locked anew for each candidate, so this task keeps the link alive only while one is
// being applied.
boost::asio::awaitable<void> candidates_to_link(QueueReceiver<rtc::IceCandidate> candidates,
                                                std::weak_ptr<PeerLink> to) {
  while (auto c = co_await candidates.receive()) {
    auto link = to.lock();
    if (!link) co_return;
    RemoteCandidate remote;
    remote.candidate = c->candidate;
    remote.sdp_mline_index = c->sdp_mline_index;
    co_await add_remote_candidate(link, std::move(remote));
  }
}

// The return path from an answering link: its answer and candidates are applied to the peer, other
// kinds of signal are ignored, and a payload that cannot be read is skipped.
boost::asio::awaitable<void> link_to_peer(QueueReceiver<LinkSignal> signals,
                                          std::shared_ptr<rtc::PeerConnection> pc) {
  while (auto signal = co_await signals.receive()) {
    if (signal->kind == SignalKind::Answer) {
      auto answer = read_session_description(signal->payload);
      if (!answer) continue;
      auto applied = co_await pc->set_remote_description(*answer);
      CHECK_TRUE(applied.ok());
    } else if (signal->kind == SignalKind::Candidate) {
      auto candidate = read_candidate(signal->payload);
      if (!candidate) continue;
      // All data channels of a connection share one media section of the description, so index 0
      // fits every candidate here.
      rtc::IceCandidate ice{candidate->candidate, "", 0};
      co_await pc->add_ice_candidate(std::move(ice));
    }
  }
}

// Gives null after recording a failure, since CHECK_TRUE does not stop the coroutine; the caller
// tests the results. The arguments are taken by value so that the coroutine frame owns them across
// the suspension.
boost::asio::awaitable<std::shared_ptr<rtc::DataChannel>> open_channel(
    std::shared_ptr<rtc::PeerConnection> pc, std::string label) {
  rtc::DataChannelInit init;
  auto made = co_await pc->create_data_channel(std::move(label), init);
  CHECK_TRUE(made.ok());
  co_return made.ok() ? *made : nullptr;
}

boost::asio::awaitable<void> extra_channels(boost::asio::any_io_executor executor,
                                            std::shared_ptr<Clock> clock) {
  auto setup = co_await test::loopback_link(executor, clock, false);
  if (!setup) co_return;
  std::shared_ptr<PeerLink> link = setup->link;

  auto [candidates_tx, candidates_rx] = make_queue<rtc::IceCandidate>();
  rtc::Configuration config;
  config.local_addresses.push_back("127.0.0.1");
  auto observer = std::make_shared<CandidateQueue>(std::move(candidates_tx));
  auto peer_made = co_await rtc::PeerConnection::create(executor, config, observer);
  if (!peer_made.ok()) {
    ADD_FAILURE() << peer_made.error();
    co_return;
  }
  std::shared_ptr<rtc::PeerConnection> peer = *peer_made;
  // The channels are made before the offer because the offer describes what the connection has by
  // then; with no channel it would have no data section for the link to answer.
  auto first_fast = co_await open_channel(peer, "fast");
  auto second_fast = co_await open_channel(peer, "fast");
  auto other = co_await open_channel(peer, "telemetry");
  auto reliable = co_await open_channel(peer, "reliable");
  if (!first_fast || !second_fast || !other || !reliable) co_return;

  auto offer = co_await peer->create_offer();
  if (!offer.ok()) {
    ADD_FAILURE() << "the peer made no offer: " << offer.error();
    co_return;
  }
  // set_local_description consumes its argument, and answer_offer below still needs the same
  // offer, hence the copy.
  rtc::SessionDescription local = *offer;
  auto set_local = co_await peer->set_local_description(std::move(local));
  if (!set_local.ok()) {
    ADD_FAILURE() << "the peer refused its own offer: " << set_local.error();
    co_return;
  }
  // answer_offer reports only success; the answer itself comes back through the link's signals, so
  // this carrier has to run for the connection to complete.
  tarnel::spawn(executor, link_to_peer(std::move(setup->signals), peer));
  tarnel::spawn(executor, candidates_to_link(std::move(candidates_rx), link));
  bool answered = co_await answer_offer(link, *offer);
  CHECK_TRUE(answered);

  auto opened = co_await test::next_state_event(setup->events, *clock, 15s);
  bool open = opened && opened->kind == LinkEvent::Kind::Open;
  CHECK_TRUE(open);
  if (!open) co_return;
  // One "fast" channel takes slot 0 (whichever the stack handed over first); messages on
  // the other and on the unknown label reach nobody.
  std::vector<std::uint8_t> on_first = frame_packet(std::vector<std::uint8_t>{0x01});
  std::vector<std::uint8_t> on_second = frame_packet(std::vector<std::uint8_t>{0x02});
  std::vector<std::uint8_t> on_other = frame_packet(std::vector<std::uint8_t>{0x03});
  std::vector<std::uint8_t> marker = frame_ping(5);
  co_await first_fast->send(on_first);
  co_await second_fast->send(on_second);
  co_await other->send(on_other);
  co_await reliable->send(marker);
  int fast_messages = 0;
  int markers = 0;
  // Runs until a whole second passes without an event, which gives a wrongly delivered message
  // time to show up. Had both "fast" channels been in use, fast_messages would reach 2; the packet
  // sent on "telemetry" would fail the byte comparison in either branch.
  for (;;) {
    auto event = co_await test::next_event(setup->events, *clock, 1s);
    if (!event) break;
    CHECK_TRUE(event->kind == LinkEvent::Kind::Data);
    if (event->slot == kFastSlot) {
      CHECK_TRUE(event->bytes == on_first || event->bytes == on_second);
      ++fast_messages;
    } else {
      CHECK_TRUE(event->bytes == marker);
      ++markers;
    }
  }
  CHECK_TRUE(fast_messages == 1);
  CHECK_TRUE(markers == 1);

  link->close_link();
  co_await peer->close();
}

TEST(PeerLinkChannelsTest, OnlyTheFirstChannelOfEachKnownLabelIsUsed) {
  Runtime& rt = test::link_runtime();
  test::run_scenario(rt, extra_channels(rt.executor(), std::make_shared<SystemClock>()));
}

}  // namespace
}  // namespace tarnel
