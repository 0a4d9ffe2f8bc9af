// The link's pure parts: frames, ICE server URLs, signal payloads, the remote-candidate
// checks and their cap.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "crew/rtc/ice_url.h"
#include "crew/rtc/link_frame.h"
#include "crew/rtc/link_signalling.h"
#include "crew/rtc/peer_link.h"
#include "link_harness.h"

namespace tarnel {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(LinkFrameTest, PingsAndPongsAreNineLittleEndianBytes) {
  EXPECT_EQ(frame_ping(0x0102030405060708ull), (Bytes{1, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(frame_pong(0xFFFFFFFFFFFFFFFFull), (Bytes{2, 255, 255, 255, 255, 255, 255, 255, 255}));
  EXPECT_EQ(frame_packet(Bytes{9, 8}), (Bytes{0, 9, 8}));
}

TEST(LinkFrameTest, ReadsFramesAndRefusesEverythingElse) {
  struct Case {
    Bytes message;
    std::optional<LinkFrameTag> tag;
    std::uint64_t value;
    Bytes packet;
  };
  const std::vector<Case> cases = {
      {{0, 0xAA, 0xBB}, LinkFrameTag::Packet, 0, {0xAA, 0xBB}},
      {{0}, LinkFrameTag::Packet, 0, {}},
      {frame_ping(77), LinkFrameTag::Ping, 77, {}},
      {frame_pong(1ull << 63), LinkFrameTag::Pong, 1ull << 63, {}},
      {{}, std::nullopt, 0, {}},
      {{3, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, 0, {}},
      {{1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, 0, {}},        // ping of 8 bytes
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, 0, {}},  // ping of 10 bytes
      {{2}, std::nullopt, 0, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto frame = parse_link_frame(cases[i].message);
    ASSERT_EQ(frame.has_value(), cases[i].tag.has_value());
    if (!frame) continue;
    EXPECT_EQ(frame->tag, *cases[i].tag);
    EXPECT_EQ(frame->value, cases[i].value);
    EXPECT_EQ(Bytes(frame->packet.begin(), frame->packet.end()), cases[i].packet);
  }
}

TEST(IceUrlTest, ReadsStunAndTurnUrls) {
  using rtc::IceUrl;
  using rtc::IceUrlScheme;
  struct Case {
    const char* text;
    std::optional<IceUrl> url;
  };
  const std::vector<Case> cases = {
      {"stun:stun.example.org", IceUrl{IceUrlScheme::Stun, "stun.example.org", 3478, ""}},
      {"stun:192.0.2.7:19302", IceUrl{IceUrlScheme::Stun, "192.0.2.7", 19302, ""}},
      {"turn:turn.example.org:3479?transport=tcp",
       IceUrl{IceUrlScheme::Turn, "turn.example.org", 3479, "tcp"}},
      {"turn:turn.example.org?transport=udp",
       IceUrl{IceUrlScheme::Turn, "turn.example.org", 3478, "udp"}},
      {"turns:turn.example.org", IceUrl{IceUrlScheme::Turns, "turn.example.org", 5349, ""}},
      {"turn:[2001:db8::1]:3478", IceUrl{IceUrlScheme::Turn, "[2001:db8::1]", 3478, ""}},
      {"http://example.org", std::nullopt},
      {"stun:", std::nullopt},
      {"stun:host:0", std::nullopt},
      {"stun:host:65536", std::nullopt},
      {"stun:host:", std::nullopt},
      {"stun:host?transport=udp", std::nullopt},
      {"turn:host?transport=sctp", std::nullopt},
      {"turn:user@host", std::nullopt},
      {"turn:ho st", std::nullopt},
      {"turn:[::1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rtc::parse_ice_url(c.text), c.url);
  }
}

TEST(IceUrlTest, TurnCredentialsArePercentEncodedInTheUri) {
  auto url = rtc::parse_ice_url("turn:turn.example.org:3478?transport=tcp");
  ASSERT_TRUE(url);
  // Time-limited credentials carry ':' and base64 passwords '/', '+' and '='.
  EXPECT_EQ(rtc::webrtcbin_turn_uri(*url, "1700000000:pilot", "a/b+c=@:%"),
            "turn://1700000000%3Apilot:a%2Fb%2Bc%3D%40%3A%25@turn.example.org:3478"
            "?transport=tcp");
  auto stun = rtc::parse_ice_url("stun:192.0.2.7:19302");
  ASSERT_TRUE(stun);
  EXPECT_EQ(rtc::webrtcbin_stun_uri(*stun), "stun://192.0.2.7:19302");
}

TEST(SignalPayloadTest, DescriptionsAreWrittenAndReadInTheW3CForm) {
  rtc::SessionDescription offer{rtc::SdpType::Offer, "v=0\r\n"};
  EXPECT_EQ(write_session_description(offer), R"({"type":"offer","sdp":"v=0\r\n"})");
  EXPECT_EQ(read_session_description(write_session_description(offer)), offer);
  for (auto type : {rtc::SdpType::Unspecified, rtc::SdpType::PrAnswer, rtc::SdpType::Answer,
                    rtc::SdpType::Rollback}) {
    rtc::SessionDescription d{type, "x"};
    EXPECT_EQ(read_session_description(write_session_description(d)), d);
  }
  EXPECT_EQ(write_session_description({rtc::SdpType::Unspecified, ""}),
            R"({"type":"Unspecified","sdp":""})");
  for (const char* bad : {R"({"type":"bogus","sdp":""})", R"({"type":"offer"})",
                          R"({"type":"offer","sdp":5})", R"(["offer"])", "not json"}) {
    EXPECT_FALSE(read_session_description(bad)) << bad;
  }
}

TEST(SignalPayloadTest, CandidatesAreWrittenAndReadInTheW3CForm) {
  rtc::IceCandidate local{"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host", "x", 3};
  EXPECT_EQ(write_local_candidate(local),
            R"({"candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host",)"
            R"("sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");

  auto full = read_candidate(
      R"({"candidate":"candidate:9 1 udp 1 192.0.2.1 5 typ relay","sdpMid":"0",)"
      R"("sdpMLineIndex":0,"usernameFragment":"abcd","url":"turn:t.example","extra":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->sdp_mid, "0");
  EXPECT_EQ(full->sdp_mline_index, 0u);
  EXPECT_EQ(full->username_fragment, "abcd");
  EXPECT_EQ(full->url, "turn:t.example");

  auto sparse = read_candidate(R"({"candidate":"candidate:x","sdpMid":null,"sdpMLineIndex":null})");
  ASSERT_TRUE(sparse);
  EXPECT_FALSE(sparse->sdp_mid);
  EXPECT_FALSE(sparse->sdp_mline_index);
  EXPECT_FALSE(sparse->username_fragment);

  for (const char* bad :
       {R"({"sdpMid":"0"})", R"({"candidate":5})", R"({"candidate":"c","sdpMLineIndex":-1})",
        R"({"candidate":"c","sdpMid":7})"}) {
    EXPECT_FALSE(read_candidate(bad)) << bad;
  }
  EXPECT_EQ(parse_signal_kind("candidate"), SignalKind::Candidate);
  EXPECT_EQ(signal_kind_text(SignalKind::Bye), "bye");
  EXPECT_FALSE(parse_signal_kind("ping"));
}

TEST(RemoteCandidateTest, AddressesNoCheckMayGoToAreRefused) {
  struct Case {
    const char* candidate;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host", true},
      {"a=candidate:1 1 udp 2130706431 192.0.2.4 40000 typ srflx raddr 0.0.0.0 rport 0", true},
      {"candidate:1 1 udp 2130706431 ::1 40000 typ host", true},
      {"candidate:1 1 udp 2130706431 0a1b2c3d.local 40000 typ host", true},
      {"candidate:1 1 udp 2130706431 0.0.0.0 40000 typ host", false},
      {"candidate:1 1 udp 2130706431 224.0.0.251 5353 typ host", false},
      {"candidate:1 1 udp 2130706431 239.255.255.250 1900 typ host", false},
      {"candidate:1 1 udp 2130706431 255.255.255.255 40000 typ host", false},
      {"candidate:1 1 udp 2130706431 :: 40000 typ host", false},
      {"candidate:1 1 udp 2130706431 ff02::1 40000 typ host", false},
      {"candidate:1 1 udp 2130706431 ::ffff:224.0.0.1 40000 typ host", false},
      {"candidate:1 1 udp 2130706431 127.0.0.1 40000 host", false},
      {"candidate:1 1 udp 127.0.0.1 40000 typ host", false},
      {"1 1 udp 2130706431 127.0.0.1 40000 typ host", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptable_remote_candidate(c.candidate), c.accepted) << c.candidate;
  }
}

boost::asio::awaitable<void> candidate_cap(boost::asio::any_io_executor executor,
                                           std::shared_ptr<Clock> clock) {
  auto setup = co_await test::loopback_link(executor, clock, false);
  if (!setup) co_return;
  std::shared_ptr<PeerLink> link = setup->link;
  // Refused candidates do not count towards the cap.
  RemoteCandidate multicast{"candidate:1 1 udp 1 224.0.0.1 4000 typ host", {}, {}, {}, {}};
  bool taken = co_await add_remote_candidate(link, multicast);
  CHECK_FALSE(taken);
  int accepted = 0;
  for (int i = 0; i < 70; ++i) {
    RemoteCandidate c;
    c.candidate = "candidate:" + std::to_string(i) + " 1 udp 1 127.0.0.1 " +
                  std::to_string(40000 + i) + " typ host";
    bool added = co_await add_remote_candidate(link, std::move(c));
    if (added) ++accepted;
  }
  CHECK_TRUE(accepted == int(kMaxRemoteCandidates));
  {
    std::lock_guard lock(link->remote_candidates_mutex);
    CHECK_TRUE(link->held_remote_candidates.size() == kMaxRemoteCandidates);
  }
  link->close_link();
}

TEST(RemoteCandidateTest, ALinkTakesAtMostItsCapOfRemoteCandidates) {
  Runtime& rt = test::link_runtime();
  test::run_scenario(rt, candidate_cap(rt.executor(), std::make_shared<SystemClock>()));
}

// The offer a link made by the stack queues first.
boost::asio::awaitable<void> first_offer(boost::asio::any_io_executor executor,
                                         std::shared_ptr<Clock> clock,
                                         std::shared_ptr<std::string> into) {
  auto setup = co_await test::loopback_link(executor, clock, true);
  if (!setup) co_return;
  auto signal = co_await setup->signals.receive();
  if (signal && signal->kind == SignalKind::Offer) *into = signal->payload;
  setup->link->close_link();
}

// `sdp` with every line that starts with `prefix` replaced by `line` (removed when empty).
std::string with_line(std::string sdp, const std::string& prefix, const std::string& line) {
  const std::string replacement = line.empty() ? "" : line + "\r\n";
  std::size_t at = 0;
  while ((at = sdp.find("\r\n" + prefix, at)) != std::string::npos) {
    const std::size_t end = sdp.find("\r\n", at + 2);
    sdp.replace(at + 2, end - at, replacement);
    at += replacement.size();
  }
  return sdp;
}

// An offer signal is taken only when it holds an offer this program can answer, as the
// WebRTC stack reads it.
TEST(SignalPayloadTest, AnOfferIsReadAsTheStackReadsIt) {
  auto payload = std::make_shared<std::string>();
  Runtime& rt = test::link_runtime();
  ASSERT_TRUE(
      test::run_scenario(rt, first_offer(rt.executor(), std::make_shared<SystemClock>(), payload)));
  auto offer = read_session_description(*payload);
  ASSERT_TRUE(offer) << *payload;
  const std::string& sdp = offer->sdp;
  ASSERT_NE(sdp.find("\r\nm=application "), std::string::npos) << sdp;

  auto described = [](rtc::SdpType type, std::string text) {
    return write_session_description({type, std::move(text)});
  };
  struct Case {
    const char* what;
    std::string payload;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"the stack's own offer", *payload, true},
      {"garbage for SDP", R"({"type":"offer","sdp":"garbage"})", false},
      {"an empty SDP", R"({"type":"offer","sdp":""})", false},
      {"the same SDP as an answer", described(rtc::SdpType::Answer, sdp), false},
      {"no data channel section",
       described(rtc::SdpType::Offer, with_line(sdp, "m=application", "")), false},
      {"an audio section in its place",
       described(rtc::SdpType::Offer,
                 with_line(sdp, "m=application", "m=audio 9 UDP/TLS/RTP/SAVPF 0")),
       false},
      {"an application section of another format",
       described(rtc::SdpType::Offer,
                 with_line(sdp, "m=application", "m=application 9 UDP/DTLS/SCTP 5000")),
       false},
      {"no certificate fingerprint",
       described(rtc::SdpType::Offer, with_line(sdp, "a=fingerprint:", "")), false},
      {"not JSON", "{not json", false},
  };
  for (const Case& c : cases) {
    auto read = read_offer(c.payload);
    EXPECT_EQ(read.has_value(), c.taken) << c.what;
    if (c.taken && read) {
      EXPECT_EQ(*read, *offer) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarnel
