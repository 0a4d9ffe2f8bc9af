// One crew runtime on a manual clock with in-memory links: pings and round trips, frames
// it must ignore, links replaced while their events are under way, the member's Hello and
// its end when the host link closes, packets counted once, and which error texts an
// accepted action answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock_manual.h"
#include "crew/rtc/link_frame.h"
#include "crew/runtime/crew_runtime.h"
#include "crew_core/engine/null_sim.h"
#include "crew_core/packet/codec.h"
#include "crew_core/profile/loader.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class FakeLink final : public LinkHandle {
 public:
  bool link_send(std::uint8_t slot, std::span<const std::uint8_t> bytes) override {
    sent.emplace_back(slot, Bytes(bytes.begin(), bytes.end()));
    return true;
  }
  LinkKind link_kind() override { return LinkKind::Direct; }
  void close_link() override { closed = true; }

  std::vector<std::pair<std::uint8_t, Bytes>> sent;
  bool closed = false;

  // Crew packets sent, in order.
  std::vector<crew::Packet> packets() const {
    std::vector<crew::Packet> out;
    for (const auto& [slot, bytes] : sent) {
      auto frame = parse_link_frame(bytes);
      if (!frame || frame->tag != LinkFrameTag::Packet) continue;
      auto packet = crew::decode_packet(frame->packet);
      if (packet.ok()) out.push_back(std::move(packet).value());
    }
    return out;
  }
  std::vector<Bytes> frames_tagged(LinkFrameTag tag) const {
    std::vector<Bytes> out;
    for (const auto& [slot, bytes] : sent) {
      auto frame = parse_link_frame(bytes);
      if (frame && frame->tag == tag) out.push_back(bytes);
    }
    return out;
  }
};

struct Station {
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RuntimeControl control;

  Station(crew::MemberId me, crew::Role seat) {
    auto [ctl, channels] = make_runtime_channels();
    control = std::move(ctl);
    RuntimeSetup setup;
    setup.me = me;
    setup.seat = seat;
    setup.profile = crew::select_profile("Generic aircraft");
    setup.sim_factory = crew::make_null_sim();
    setup.channels = std::move(channels);
    EXPECT_TRUE(start_crew_runtime(io.get_executor(), clock, std::move(setup)).ok());
    settle();
  }
  void settle() {
    io.restart();
    io.poll();
  }
  void advance(Clock::Duration d) {
    clock->advance(d, [this] { settle(); });
  }
  // Adds a link for `peer`; the sender of its events stays with the test.
  std::pair<std::shared_ptr<FakeLink>, QueueSender<LinkEvent>> add_link(crew::MemberId peer) {
    auto link = std::make_shared<FakeLink>();
    auto [tx, rx] = make_queue<LinkEvent>();
    control.orders.send(RuntimeAddLink{peer, link, std::move(rx)});
    settle();
    return {link, std::move(tx)};
  }
  void event(QueueSender<LinkEvent>& tx, LinkEvent::Kind kind, Bytes bytes = {}) {
    tx.send(LinkEvent{kind, std::move(bytes), kReliableSlot});
    settle();
  }
  RuntimeReport report() {
    // Reports are rebuilt at most every 250 ms.
    advance(300ms);
    return *control.reports.get();
  }
};

TEST(CrewRuntimeTest, PingsOpenLinksEveryTwoSecondsAndMeasuresTheRoundTrip) {
  Station host(0, crew::Role::Host);
  auto [link, events] = host.add_link(1);
  host.advance(2500ms);
  EXPECT_TRUE(link->frames_tagged(LinkFrameTag::Ping).empty());  // not open yet
  host.event(events, LinkEvent::Kind::Open);
  host.advance(1500ms);  // the ping tick at 4 s
  auto pings = link->frames_tagged(LinkFrameTag::Ping);
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0], frame_ping(4000));
  host.advance(30ms);
  host.event(events, LinkEvent::Kind::Data, frame_pong(4000));
  EXPECT_EQ(host.report().links.at(0).rtt_ms, 30u);
  // An echo from the future gives 0; malformed frames change nothing.
  host.event(events, LinkEvent::Kind::Data, frame_pong(1u << 30));
  for (Bytes bad : {Bytes{}, Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{1, 0, 0, 0, 0, 0, 0, 0},
                    Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{0, 0xFF}}) {
    host.event(events, LinkEvent::Kind::Data, bad);
  }
  RuntimeReport report = host.report();
  EXPECT_EQ(report.links.at(0).rtt_ms, 0u);
  EXPECT_EQ(report.error, std::nullopt);
  // A ping is answered with the same value.
  link->sent.clear();
  host.event(events, LinkEvent::Kind::Data, frame_ping(77));
  EXPECT_EQ(link->sent,
            (std::vector<std::pair<std::uint8_t, Bytes>>{{kReliableSlot, frame_pong(77)}}));
  EXPECT_EQ(host.report().links.at(0).kind, LinkKind::Direct);
}

TEST(CrewRuntimeTest, EventsOfAReplacedLinkAreIgnored) {
  Station host(0, crew::Role::Host);
  auto [first, first_events] = host.add_link(1);
  auto [second, second_events] = host.add_link(1);
  EXPECT_TRUE(first->closed);
  host.event(second_events, LinkEvent::Kind::Open);
  host.event(first_events, LinkEvent::Kind::Closed);
  RuntimeReport report = host.report();
  ASSERT_EQ(report.links.size(), 1u);
  EXPECT_TRUE(report.links[0].open);
  EXPECT_FALSE(second->closed);
}

TEST(CrewRuntimeTest, MemberSaysHelloAndEndsWhenTheHostLinkCloses) {
  Station member(1, crew::Role::Copilot);
  auto [link, events] = member.add_link(0);
  member.event(events, LinkEvent::Kind::Open);
  auto packets = link->packets();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].kind(), crew::PacketKind::Hello);

  // The pilot's request goes to the host once, and every packet sent for a frame or an
  // action is counted once (the Hello answers the link, and is not).
  member.control.orders.send(RuntimeAction{RuntimeAction::Kind::RequestControl});
  member.advance(5s);
  packets = link->packets();
  std::size_t requests = 0;
  for (const auto& p : packets) requests += p.kind() == crew::PacketKind::ControlRequest;
  std::string kinds;
  for (const auto& p : packets) kinds += std::to_string(int(p.kind())) + " ";
  EXPECT_EQ(requests, 1u) << kinds << link->sent.size();
  EXPECT_EQ(member.control.reports.get()->engine.link.tx_packets, packets.size() - 1);

  member.event(events, LinkEvent::Kind::Closed);
  RuntimeReport last = *member.control.reports.get();
  EXPECT_TRUE(last.ended);
  EXPECT_EQ(last.error, std::string(kLostHostText));
  EXPECT_TRUE(last.links.empty());
}

TEST(CrewRuntimeTest, StopClosesEveryLinkAndReportsThemEnded) {
  Station host(0, crew::Role::Host);
  auto [open, open_events] = host.add_link(1);
  auto [never, never_events] = host.add_link(2);
  host.event(open_events, LinkEvent::Kind::Open);
  host.control.orders.send(RuntimeStop{});
  host.settle();
  EXPECT_TRUE(open->closed);
  EXPECT_TRUE(never->closed);
  RuntimeReport last = *host.control.reports.get();
  EXPECT_TRUE(last.ended);
  EXPECT_EQ(last.links.size(), 2u);
}

TEST(CrewRuntimeTest, RefusalsBecomeTheError) {
  Station member(1, crew::Role::Copilot);
  auto [link, events] = member.add_link(0);
  member.event(events, LinkEvent::Kind::Open);
  // Another member's write passed on by the host is refused here (this station does not
  // hold the controls), but that refusal is not this pilot's.
  crew::Packet write = crew::WriteRequest::set_value(0, 1.0);
  crew::Packet relay = crew::Relay(2, write);
  member.event(events, LinkEvent::Kind::Data, frame_packet(crew::encode_packet(relay)));
  EXPECT_EQ(member.report().error, std::nullopt);
  // Only the host may take the controls by force.
  member.control.orders.send(RuntimeAction{RuntimeAction::Kind::ForceTake});
  RuntimeReport report = member.report();
  EXPECT_EQ(report.error, std::string("only the host can do that"));
  EXPECT_FALSE(report.ended);
  // A later action that is accepted replaces the refusal: the old text no longer stands
  // beside what the pilot has just done.
  member.control.orders.send(RuntimeAction{RuntimeAction::Kind::RequestControl});
  EXPECT_EQ(member.report().error, std::nullopt);

  // A fire request for a variable that is not an event (the generic profile's first one is
  // a position) is refused here and never sent to the host.
  const std::size_t sent = link->packets().size();
  RuntimeAction fire{RuntimeAction::Kind::CopilotFire};
  fire.idx = 0;
  member.control.orders.send(fire);
  report = member.report();
  ASSERT_TRUE(report.error);
  EXPECT_NE(report.error->find("is not an event and cannot be fired"), std::string::npos)
      << *report.error;
  EXPECT_EQ(link->packets().size(), sent);
}

TEST(CrewRuntimeTest, TheHostSeatIsRefusedWithWhatIsWrong) {
  Station host(0, crew::Role::Host);
  host.control.orders.send(RuntimeListedSeats{{{1, crew::Role::Copilot}}});
  auto [link, events] = host.add_link(1);
  host.event(events, LinkEvent::Kind::Open);
  Station member(1, crew::Role::Copilot);
  auto [to_host, to_host_events] = member.add_link(0);
  member.event(to_host_events, LinkEvent::Kind::Open);
  host.event(events, LinkEvent::Kind::Data, to_host->sent.at(0).second);  // the Hello
  ASSERT_EQ(host.report().engine.session.seats.size(), 2u);

  struct Case {
    crew::MemberId who;
    crew::Role seat;
    const char* error;
  };
  const Case cases[] = {
      {1, crew::Role::Host, "the host's seat cannot be given to another crew member"},
      {0, crew::Role::Observer, "the host's own seat cannot be changed"},
      {0, crew::Role::Copilot, "the host's own seat cannot be changed"},
  };
  for (const Case& c : cases) {
    RuntimeAction seat{RuntimeAction::Kind::SetSeat};
    seat.who = c.who;
    seat.seat = c.seat;
    host.control.orders.send(seat);
    RuntimeReport report = host.report();
    EXPECT_EQ(report.error, std::string(c.error)) << c.who;
    EXPECT_EQ(report.engine.session.seats, (std::vector<std::pair<crew::MemberId, crew::Role>>{
                                               {0, crew::Role::Host}, {1, crew::Role::Copilot}}));
  }
}

// The stub simulator says that it shares nothing, on the host and on a member alike, and
// no status claims a sync: not even a member's once the host's (empty) snapshot has come.
TEST(CrewRuntimeTest, TheStatusCarriesTheStubSimulatorsWarning) {
  Station host(0, crew::Role::Host);
  host.control.orders.send(RuntimeListedSeats{{{1, crew::Role::Copilot}}});
  auto [link, events] = host.add_link(1);
  host.event(events, LinkEvent::Kind::Open);
  Station member(1, crew::Role::Copilot);
  auto [to_host, to_host_events] = member.add_link(0);
  member.event(to_host_events, LinkEvent::Kind::Open);
  host.event(events, LinkEvent::Kind::Data, to_host->sent.at(0).second);  // the Hello
  host.report();
  // The host's Hello and snapshot reach the member.
  for (const auto& [slot, bytes] : link->sent) {
    member.event(to_host_events, LinkEvent::Kind::Data, bytes);
  }
  for (Station* station : {&host, &member}) {
    const RuntimeReport report = station->report();
    EXPECT_EQ(report.sim_warning, std::string(crew::kNullSimWarning));
    EXPECT_FALSE(report.engine.synced);
  }
  const std::vector<crew::Packet> sent = link->packets();
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const crew::Packet& p) {
    return p.kind() == crew::PacketKind::Snapshot;
  })) << "the member was sent a snapshot";
}

// Reports come at most every 250 ms, but a change of the controls is reported at once: a
// hand-over shows as soon as the packet that made it has been handled.
TEST(CrewRuntimeTest, ControlChangesAreReportedAtOnce) {
  Station host(0, crew::Role::Host);
  host.control.orders.send(RuntimeListedSeats{{{1, crew::Role::Copilot}}});
  auto [link, events] = host.add_link(1);
  host.event(events, LinkEvent::Kind::Open);
  // The member's Hello puts it in the host's table.
  Station member(1, crew::Role::Copilot);
  auto [to_host, to_host_events] = member.add_link(0);
  member.event(to_host_events, LinkEvent::Kind::Open);
  ASSERT_FALSE(to_host->sent.empty());
  host.event(events, LinkEvent::Kind::Data, to_host->sent.at(0).second);
  ASSERT_EQ(host.report().engine.session.seats.size(), 2u);
  // The clock stands still from here: a report built now is not the interval's.
  auto latest = [&] { return *host.control.reports.get(); };
  host.event(events, LinkEvent::Kind::Data, frame_pong(0));
  EXPECT_EQ(latest().links.at(0).rtt_ms, std::nullopt) << "a round trip waits for its report";

  host.control.orders.send(RuntimeAction{RuntimeAction::Kind::OfferControl, 1});
  host.settle();
  EXPECT_EQ(latest().engine.session.pending_offer, 1u);
  EXPECT_TRUE(latest().links.at(0).rtt_ms) << "the report is whole";

  crew::Packet accept = crew::ControlRequest::accept(0);
  host.event(events, LinkEvent::Kind::Data, frame_packet(crew::encode_packet(accept)));
  EXPECT_EQ(latest().engine.session.authority, 1u);
  EXPECT_EQ(latest().engine.session.pending_offer, std::nullopt);
  EXPECT_FALSE(latest().engine.i_am_authority);
}

TEST(RuntimeReportTest, WritesTheRuntimeObject) {
  RuntimeReport report;
  report.links = {{1, LinkKind::Relayed, std::nullopt, false}, {2, LinkKind::Direct, 12, true}};
  report.error = "x";
  json::Value j = runtime_report_json(report);
  EXPECT_EQ(json::dump(j["links"]), R"([{"peer":1,"kind":"relayed","rttMs":null,"open":false},)"
                                    R"({"peer":2,"kind":"direct","rttMs":12,"open":true}])");
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"engine", "links", "ended", "error", "simWarning"}));
  EXPECT_TRUE(j["simWarning"].is_null());
  EXPECT_TRUE(j["engine"]["session"].contains("pending_offer"));
}

// A peer's Hello for another aircraft than the session's.
Bytes other_aircraft_hello(crew::Role role) {
  crew::Packet hello = crew::Hello{"a320", 1, role, {}};
  return frame_packet(crew::encode_packet(hello));
}

// A text that states a lasting condition (a peer flying another aircraft) is not answered by
// an accepted action, as a refusal is: it stays while the condition holds, comes back once
// a later refusal has been answered, and goes when the condition ends.
TEST(CrewRuntimeTest, ATextOfALastingConditionStaysUntilItEnds) {
  const RuntimeAction accepted{RuntimeAction::Kind::Resync};  // the holder has nothing to ask
  RuntimeAction refused{RuntimeAction::Kind::SetSeat};
  refused.who = 0;
  refused.seat = crew::Role::Observer;

  Station host(0, crew::Role::Host);
  auto [link, events] = host.add_link(1);
  host.event(events, LinkEvent::Kind::Open);
  host.event(events, LinkEvent::Kind::Data, other_aircraft_hello(crew::Role::Copilot));
  const std::optional<std::string> flying = host.report().error;
  ASSERT_TRUE(flying);
  EXPECT_EQ(flying->rfind("crew member is flying a320", 0), 0u) << *flying;

  host.control.orders.send(accepted);
  EXPECT_EQ(host.report().error, flying) << "an accepted action leaves the condition standing";
  host.control.orders.send(refused);
  EXPECT_EQ(host.report().error, std::string("the host's own seat cannot be changed"));
  host.control.orders.send(accepted);
  EXPECT_EQ(host.report().error, flying) << "the refusal answered, the condition shows again";
  // The member leaves: nobody flies another aircraft any more.
  host.event(events, LinkEvent::Kind::Closed);
  EXPECT_EQ(host.report().error, std::nullopt);

  // On a member station, the host's aircraft differs until the host says otherwise.
  Station member(1, crew::Role::Copilot);
  auto [to_host, to_host_events] = member.add_link(0);
  member.event(to_host_events, LinkEvent::Kind::Open);
  member.event(to_host_events, LinkEvent::Kind::Data, other_aircraft_hello(crew::Role::Host));
  const std::optional<std::string> host_flying = member.report().error;
  ASSERT_TRUE(host_flying);
  member.control.orders.send(RuntimeAction{RuntimeAction::Kind::RequestControl});
  EXPECT_EQ(member.report().error, host_flying);
  const Bytes own_hello = to_host->sent.at(0).second;  // the session's aircraft
  auto frame = parse_link_frame(own_hello);
  ASSERT_TRUE(frame);
  auto decoded = crew::decode_packet(frame->packet);
  ASSERT_TRUE(decoded.ok());
  crew::Packet hello = std::move(decoded).value();
  ASSERT_TRUE(hello.get_if<crew::Hello>());
  hello.get_if<crew::Hello>()->role = crew::Role::Host;
  member.event(to_host_events, LinkEvent::Kind::Data, frame_packet(crew::encode_packet(hello)));
  EXPECT_EQ(member.report().error, std::nullopt);
}

// A refusal of another station's packet is as one-off as a refusal of the pilot's own
// action: the next accepted action answers it, while a lasting condition stays through it.
TEST(CrewRuntimeTest, ARefusedPacketOfAnotherStationIsAnsweredByTheNextAcceptedAction) {
  const RuntimeAction accepted{RuntimeAction::Kind::Resync};
  // Only the host gives seats: the member's ask is refused at the host.
  const crew::Packet seat_ask = crew::ControlRequest::set_role(1, crew::Role::Host);
  const Bytes refused = frame_packet(crew::encode_packet(seat_ask));

  Station host(0, crew::Role::Host);
  auto [first, first_events] = host.add_link(1);
  host.event(first_events, LinkEvent::Kind::Open);
  const crew::Packet hello = crew::Hello{"generic", 1, crew::Role::Copilot, {}};
  host.event(first_events, LinkEvent::Kind::Data, frame_packet(crew::encode_packet(hello)));
  ASSERT_EQ(host.report().error, std::nullopt);
  host.event(first_events, LinkEvent::Kind::Data, refused);
  const std::optional<std::string> refusal = host.report().error;
  ASSERT_TRUE(refusal) << "the member's ask was not refused";
  host.control.orders.send(accepted);
  EXPECT_EQ(host.report().error, std::nullopt);

  // With a second member flying another aircraft, the refusal answered, its condition shows.
  auto [second, second_events] = host.add_link(2);
  host.event(second_events, LinkEvent::Kind::Open);
  host.event(second_events, LinkEvent::Kind::Data, other_aircraft_hello(crew::Role::Observer));
  const std::optional<std::string> flying = host.report().error;
  ASSERT_TRUE(flying);
  host.event(first_events, LinkEvent::Kind::Data, refused);
  EXPECT_EQ(host.report().error, refusal);
  host.control.orders.send(accepted);
  EXPECT_EQ(host.report().error, flying);
}

}  // namespace
}  // namespace tarnel
