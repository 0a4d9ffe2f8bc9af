// Our peer link against WebRTC stacks written by others (pion, Chromium), in both roles:
// both channels open, frames echo on both, pings and pongs go both ways, the link is direct.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/clock_manual.h"
#include "base/json.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "clock_driver.h"
#include "crew/rtc/link_frame.h"
#include "crew/rtc/link_signalling.h"
#include "crew/rtc/peer_link.h"
#include "link_harness.h"
#include "rtc-peers/foreign_peer.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using rtc_peers::ForeignPeer;

// Hands every line the peer prints to a queue, from a thread of its own.
class PeerLines {
 public:
  explicit PeerLines(ForeignPeer& peer) : peer_(peer) {
    auto [tx, rx] = make_queue<json::Value>();
    rx_ = std::move(rx);
    thread_ = std::thread([this, tx = std::move(tx)] {
      while (!stop_.load()) {
        if (auto line = peer_.next(100ms)) tx.send(std::move(*line));
      }
    });
  }
  ~PeerLines() {
    stop_.store(true);
    thread_.join();
  }
  // The receiving end, once; it ends when this object goes.
  QueueReceiver<json::Value> take_lines() { return std::move(rx_); }

 private:
  ForeignPeer& peer_;
  std::atomic<bool> stop_{false};
  QueueReceiver<json::Value> rx_;
  std::thread thread_;
};

// Only candidates on 127.0.0.1 travel: every packet of the test stays on loopback.
bool on_loopback(const std::string& candidate) {
  return candidate.find(" 127.0.0.1 ") != std::string::npos;
}

// Our link's signals, as the peer's lines.
boost::asio::awaitable<void> signals_to_peer(QueueReceiver<LinkSignal> signals,
                                             std::shared_ptr<ForeignPeer> peer) {
  while (auto signal = co_await signals.receive()) {
    json::Value line = json::Value::object();
    if (signal->kind == SignalKind::Candidate) {
      auto candidate = read_candidate(signal->payload);
      if (!candidate || !on_loopback(candidate->candidate)) continue;
      line["type"] = "candidate";
      line["candidate"] = candidate->candidate;
      line["sdp_mline_index"] = 0;
    } else {
      auto description = read_session_description(signal->payload);
      if (!description) continue;
      line["type"] = "description";
      line["sdp_type"] = std::string(sdp_type_text(description->type));
      line["sdp"] = description->sdp;
    }
    peer->send(line);
  }
}

// The peer's descriptions and candidates applied to our link; its events to `events`.
boost::asio::awaitable<void> peer_to_link(QueueReceiver<json::Value> lines,
                                          std::shared_ptr<PeerLink> link,
                                          QueueSender<json::Value> events) {
  while (auto line = co_await lines.receive()) {
    std::string type = line->value("type", "");
    if (type == "description") {
      rtc::SessionDescription d;
      d.type = line->value("sdp_type", "") == "offer" ? rtc::SdpType::Offer : rtc::SdpType::Answer;
      d.sdp = line->value("sdp", "");
      bool applied = false;
      if (d.type == rtc::SdpType::Offer) {
        applied = co_await answer_offer(link, d);
      } else {
        applied = co_await accept_answer(link, d);
      }
      CHECK_TRUE(applied);
    } else if (type == "candidate") {
      RemoteCandidate c;
      c.candidate = line->value("candidate", "");
      if (!on_loopback(c.candidate)) continue;
      if (line->contains("sdp_mid") && (*line)["sdp_mid"].is_string()) {
        c.sdp_mid = (*line)["sdp_mid"].get<std::string>();
      }
      c.sdp_mline_index = 0;
      co_await add_remote_candidate(link, std::move(c));
    } else {
      events.send(std::move(*line));
    }
  }
}

// The events the peer printed, in order, until a test takes them.
struct PeerEvents {
  QueueReceiver<json::Value> queue;
  std::vector<json::Value> backlog;
};

bool matches(const json::Value& event, const std::string& type, const std::string& label) {
  return event["type"] == type && (label.empty() || event.value("label", "") == label);
}

// Takes the peer's first event of `type` (and `label`); nullopt on time-out.
boost::asio::awaitable<std::optional<json::Value>> peer_event(PeerEvents* events, Clock* clock,
                                                              std::string type, std::string label,
                                                              std::chrono::milliseconds limit) {
  for (auto it = events->backlog.begin(); it != events->backlog.end(); ++it) {
    if (matches(*it, type, label)) {
      json::Value found = std::move(*it);
      events->backlog.erase(it);
      co_return found;
    }
  }
  auto deadline = clock->now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock->now());
    if (left.count() <= 0) co_return std::nullopt;
    auto got = co_await select(events->queue.receive(), clock->sleep_for(left));
    if (got.index() != 0) co_return std::nullopt;
    auto event = std::get<0>(std::move(got));
    if (!event) co_return std::nullopt;
    if ((*event)["type"] == "error") ADD_FAILURE() << "peer: " << json::dump(*event);
    if (matches(*event, type, label)) co_return event;
    events->backlog.push_back(std::move(*event));
  }
}

// Values of the keep-alive pings: far from the one ping the scenario checks.
constexpr std::uint64_t kKeepAliveBase = 0xFEED000000000000ull;

std::string describe(const LinkEvent& event) {
  switch (event.kind) {
    case LinkEvent::Kind::Open:
      return "open";
    case LinkEvent::Kind::Closed:
      return "closed";
    case LinkEvent::Kind::Data:
      break;
  }
  std::string text = "data on slot " + std::to_string(event.slot) + ", " +
                     std::to_string(event.bytes.size()) + " bytes:";
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < event.bytes.size() && i < 16; ++i) {
    text += ' ';
    text += digits[event.bytes[i] >> 4];
    text += digits[event.bytes[i] & 15];
  }
  return text;
}

// Our next message (pings from the peer answered on the way, as the crew runtime does;
// pongs to the keep-alive pings dropped).
boost::asio::awaitable<std::optional<LinkEvent>> next_message(QueueReceiver<LinkEvent>* events,
                                                              LinkHandle* link, Clock* clock,
                                                              std::chrono::milliseconds limit) {
  for (;;) {
    auto event = co_await test::next_event(*events, *clock, limit);
    if (!event || event->kind != LinkEvent::Kind::Data) co_return event;
    auto frame = parse_link_frame(event->bytes);
    if (frame && frame->tag == LinkFrameTag::Ping) {
      link->link_send(kReliableSlot, frame_pong(frame->value));
      continue;
    }
    if (frame && frame->tag == LinkFrameTag::Pong && frame->value >= kKeepAliveBase) continue;
    co_return event;
  }
}

struct InteropCase {
  const char* peer_name;
  std::function<std::string()> program;
  bool we_offer;
};

// Our link runs on `link_clock`, which stands until the link is open and then runs at real
// time's pace: a foreign peer that a busy machine starts slowly (a browser can take longer
// than the link's connect deadline) still finds it waiting. The scenario's own waits are on
// `clock`.
boost::asio::awaitable<void> interop(boost::asio::any_io_executor executor,
                                     std::shared_ptr<Clock> clock,
                                     std::shared_ptr<ManualClock> link_clock,
                                     std::shared_ptr<ForeignPeer> peer,
                                     QueueReceiver<json::Value> lines, bool we_offer,
                                     std::chrono::milliseconds first_limit) {
  LinkTransportOptions loopback = test::loopback_only();
  std::vector<CrewIceServer> no_servers;
  auto made = co_await create_peer_link(executor, link_clock, no_servers, we_offer, loopback);
  auto* setup = std::get_if<LinkSetup>(&made);
  if (!setup) {
    ADD_FAILURE() << std::get<LinkSetupFailed>(made).reason;
    co_return;
  }
  std::shared_ptr<PeerLink> link = setup->link;
  QueueReceiver<LinkEvent>* events = &setup->events;
  auto [peer_tx, peer_rx] = make_queue<json::Value>();
  PeerEvents peer_events_store{std::move(peer_rx), {}};
  PeerEvents* peer_events = &peer_events_store;
  tarnel::spawn(executor, signals_to_peer(std::move(setup->signals), peer));
  tarnel::spawn(executor, peer_to_link(std::move(lines), link, std::move(peer_tx)));

  auto opened = co_await test::next_state_event(*events, *clock, first_limit);
  bool open = opened && opened->kind == LinkEvent::Kind::Open;
  CHECK_TRUE(open);
  if (!open) co_return;
  test::ClockDriver pace(link_clock, 1);
  // The link counts a few seconds without a packet as lost, and a foreign peer that only
  // answers sends nothing of its own while the scenario waits for its report lines.
  tarnel::spawn(executor, test::keep_pinging(link, clock, kKeepAliveBase));
  auto fast_open = co_await peer_event(peer_events, clock.get(), "open", "fast", 10s);
  CHECK_TRUE(fast_open.has_value());
  auto reliable_open = co_await peer_event(peer_events, clock.get(), "open", "reliable", 10s);
  CHECK_TRUE(reliable_open.has_value());

  // Crew packets echo unchanged on the channel they went out on.
  for (int s = 0; s < 2; ++s) {
    auto slot = static_cast<std::uint8_t>(s);
    std::vector<std::uint8_t> packet(200, static_cast<std::uint8_t>(0x30 + s));
    std::vector<std::uint8_t> frame = frame_packet(packet);
    CHECK_TRUE(link->link_send(slot, frame));
    auto echo = co_await next_message(events, link.get(), clock.get(), 10s);
    bool echoed =
        echo && echo->kind == LinkEvent::Kind::Data && echo->slot == slot && echo->bytes == frame;
    CHECK_TRUE(echoed);
  }
  // Our ping comes back as a pong with the same value.
  CHECK_TRUE(link->link_send(kReliableSlot, frame_ping(0x1122334455667788ull)));
  auto pong = co_await next_message(events, link.get(), clock.get(), 10s);
  bool ponged =
      pong && pong->slot == kReliableSlot && pong->bytes == frame_pong(0x1122334455667788ull);
  CHECK_TRUE(ponged);
  // The peer's own ping is answered (by next_message, on the way or now): it says so.
  std::optional<json::Value> peer_pong;
  for (int i = 0; i < 50 && !peer_pong; ++i) {
    peer_pong = co_await peer_event(peer_events, clock.get(), "pong", "", 100ms);
    if (peer_pong) break;
    auto unexpected = co_await next_message(events, link.get(), clock.get(), 100ms);
    if (unexpected) ADD_FAILURE() << "unexpected link event: " << describe(*unexpected);
  }
  CHECK_TRUE(peer_pong.has_value());

  auto kind = co_await peer_event(peer_events, clock.get(), "kind", "", 10s);
  bool peer_direct = kind && kind->value("kind", "") == "direct";
  CHECK_TRUE(peer_direct);
  bool direct = co_await test::kind_becomes(*link, LinkKind::Direct, *clock, 3s);
  CHECK_TRUE(direct);

  // Closing our side closes the peer's channels.
  link->close_link();
  auto closed = co_await test::next_state_event(*events, *clock, 2s);
  CHECK_TRUE(closed && closed->kind == LinkEvent::Kind::Closed);
  auto peer_closed = co_await peer_event(peer_events, clock.get(), "closed", "", 15s);
  CHECK_TRUE(peer_closed.has_value());
}

class LinkInteropTest : public ::testing::TestWithParam<InteropCase> {};

TEST_P(LinkInteropTest, BothChannelsOpenFramesEchoPingsGoBothWaysAndTheLinkIsDirect) {
  const InteropCase& c = GetParam();
  // Held by the tasks that talk to it too: they may outlive the scenario by a moment.
  auto peer = std::make_shared<ForeignPeer>(
      c.program(), std::vector<std::string>{"--role", c.we_offer ? "answerer" : "offerer"});
  {
    PeerLines lines(*peer);
    Runtime& rt = test::link_runtime();
    // A browser can take a while to start on a busy machine.
    auto first_limit = std::string(c.peer_name) == "chromium" ? 90s : 30s;
    test::run_scenario(
        rt,
        interop(rt.executor(), std::make_shared<SystemClock>(), std::make_shared<ManualClock>(),
                peer, lines.take_lines(), c.we_offer, first_limit),
        std::chrono::seconds(180));
  }
  peer->close_stdin();
  EXPECT_EQ(peer->wait_exit(15s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ForeignStacks, LinkInteropTest,
    ::testing::Values(InteropCase{"pion", rtc_peers::pion_peer_program, true},
                      InteropCase{"pion", rtc_peers::pion_peer_program, false},
                      InteropCase{"chromium", rtc_peers::chromium_peer_program, true},
                      InteropCase{"chromium", rtc_peers::chromium_peer_program, false}),
    [](const ::testing::TestParamInfo<InteropCase>& info) {
      return std::string(info.param.peer_name) + (info.param.we_offer ? "_answers" : "_offers");
    });

}  // namespace
}  // namespace tarnel
