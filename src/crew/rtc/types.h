#pragma once
// Plain records of the WebRTC layer (crew/rtc): configuration, descriptions, candidates,
// states, data-channel options and events, statistics. No GStreamer type appears here.
// Operations of the layer answer Result<T, std::string> (base/result.h): a value, or a
// sentence saying what failed that never quotes descriptions, candidates or credentials.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarnel {
class Clock;
}  // namespace tarnel

namespace tarnel::rtc {

struct IceServer {
  std::vector<std::string> urls;  // "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]"
  std::string username;
  std::string credential;
};

enum class IceTransportPolicy : std::uint8_t { All, Relay };

struct Configuration {
  std::vector<IceServer> ice_servers;
  IceTransportPolicy ice_transport_policy = IceTransportPolicy::All;
  // When not empty, candidates are gathered on these addresses only (tests keep every
  // packet on 127.0.0.1 this way); otherwise on every interface of the machine.
  std::vector<std::string> local_addresses;
  // When not zero, a connected connection that receives no packet for this long is
  // reported disconnected. The stack's ICE agent sends keep-alives that need no answer and
  // so never notices a peer that has gone silent; peers of the crew send something at
  // least every 2 s.
  std::chrono::milliseconds silence_timeout{0};
  // The clock that silence is judged on, as every other wait of the link; the machine's
  // steady time when none is given.
  std::shared_ptr<Clock> clock;
};

enum class SdpType : std::uint8_t { Unspecified, Offer, PrAnswer, Answer, Rollback };

struct SessionDescription {
  SdpType type = SdpType::Unspecified;
  std::string sdp;
  friend bool operator==(const SessionDescription&, const SessionDescription&) = default;
};

struct IceCandidate {
  std::string candidate;  // "candidate:..." (the attribute line without "a=")
  std::string sdp_mid;
  std::uint32_t sdp_mline_index = 0;
};

enum class PeerConnectionState : std::uint8_t {
  New,
  Connecting,
  Connected,
  Disconnected,
  Failed,
  Closed
};
enum class IceConnectionState : std::uint8_t {
  New,
  Checking,
  Connected,
  Completed,
  Failed,
  Disconnected,
  Closed
};
enum class IceGatheringState : std::uint8_t { New, Gathering, Complete };
enum class SignalingState : std::uint8_t {
  Stable,
  Closed,
  HaveLocalOffer,
  HaveRemoteOffer,
  HaveLocalPranswer,
  HaveRemotePranswer
};

// Options of a new data channel; unset fields keep the stack's defaults (ordered,
// reliable, no protocol, negotiated in band).
struct DataChannelInit {
  std::optional<bool> ordered;
  std::optional<std::uint16_t> max_retransmits;
  std::optional<std::uint16_t> max_packet_lifetime_ms;
  std::string protocol;
};

// The largest message a data channel sends or accepts: peers that do not announce a
// limit in their description accept no more.
inline constexpr std::size_t kMaxMessageSize = 65536;

struct DataChannelEvent {
  enum class Kind : std::uint8_t { Open, Message, Close, Error };
  Kind kind = Kind::Open;
  std::vector<std::uint8_t> data;  // Message only
  bool text = false;               // Message only: arrived as a string message
};

enum class CandidateType : std::uint8_t { Unknown, Host, ServerReflexive, PeerReflexive, Relay };

// One entry of a statistics report, in the W3C shapes that the link's probe reads.
struct StatsEntry {
  enum class Type : std::uint8_t { PeerConnection, CandidatePair, LocalCandidate, RemoteCandidate };
  Type type = Type::PeerConnection;
  std::string id;
  std::chrono::steady_clock::time_point timestamp;
  // CandidatePair
  bool nominated = false;
  std::string local_candidate_id;
  std::string remote_candidate_id;
  // LocalCandidate, RemoteCandidate
  CandidateType candidate_type = CandidateType::Unknown;
};

struct StatsReport {
  std::vector<StatsEntry> entries;
};

}  // namespace tarnel::rtc
