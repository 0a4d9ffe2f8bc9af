#pragma once
// A peer link: one WebRTC peer connection between this station and another station of a
// crew session, with two data channels, "fast" (slot 0: unordered, no retransmission) and
// "reliable" (slot 1: ordered, reliable). Only the offering side makes the channels.
//
//   auto made = co_await create_peer_link(executor, clock, ice_servers, /*offering=*/true);
//   auto& setup = std::get<LinkSetup>(made);
//   // setup.signals: the offer, then local candidates, to be posted to the peer;
//   // setup.events:  Open once both channels are open, Data per message, Closed once.
//   setup.link->link_send(1, frame_ping(now_ms));
//
// What the link reports goes on its own event queue; what it needs posted to the peer goes
// on its own signal queue. Local candidates wait until this side's offer or answer is on
// the signal queue; remote candidates wait until the peer's description is applied
// (crew/link_signalling.h). A probe finds out every few seconds whether the link runs
// through a relay server. No log line of the link holds a description, a candidate or a
// credential.
#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/ice_servers.h"
#include "base/clock.h"
#include "base/queue.h"
#include "crew/rtc/peer_connection.h"
#include "crew/rtc/signal_kind.h"

namespace tarnel {

enum class LinkKind : std::uint8_t { Unknown = 0, Direct = 1, Relayed = 2 };

// "unknown", "direct", "relayed".
std::string_view link_kind_text(LinkKind kind);

inline constexpr std::uint8_t kFastSlot = 0;
inline constexpr std::uint8_t kReliableSlot = 1;

struct LinkEvent {
  enum class Kind : std::uint8_t { Open, Data, Closed };
  Kind kind = Kind::Open;
  std::vector<std::uint8_t> bytes;  // Data: one whole message
  std::uint8_t slot = 0;            // Data: the channel it came on
};

// What the crew runtime holds a link by.
class LinkHandle {
 public:
  virtual ~LinkHandle() = default;
  // Queues one message on slot 0 or 1; never waits. Fails when the link is not open, is
  // closed, the slot has no channel, or the message is larger than a data channel carries
  // (the slot keeps working). Success means only that the message was queued: a full send
  // buffer holds "reliable" messages back and drops "fast" ones (crew/rtc/channel_writer.h).
  virtual bool link_send(std::uint8_t slot, std::span<const std::uint8_t> bytes) = 0;
  virtual LinkKind link_kind() = 0;
  // Returns at once; the connection is closed by a task.
  virtual void close_link() = 0;
};

using ByteBuffer = std::vector<std::uint8_t>;

// Set once: the first value stays for good.
class ChannelSlot {
 public:
  bool try_set(QueueSender<ByteBuffer> tx);
  // False when empty or when the writer behind it has ended.
  bool send(ByteBuffer buffer);
  bool is_set();

 private:
  std::mutex mutex_;
  std::optional<QueueSender<ByteBuffer>> tx_;
};

// The state a link shares with the stack's callbacks and with its tasks.
struct LinkShared {
  boost::asio::any_io_executor executor;  // where the link's tasks run
  std::shared_ptr<Clock> clock;           // times the writers' waits on a full buffer
  QueueSender<LinkEvent> events;
  QueueSender<LinkSignal> signals;
  std::array<ChannelSlot, 2> channel_slots;
  std::mutex kind_mutex;
  LinkKind kind = LinkKind::Unknown;
  std::mutex local_candidates_mutex;  // guards the two below
  std::vector<std::string> held_local_candidates;
  std::atomic<bool> may_send_candidates{false};
  std::atomic<bool> fast_open{false};
  std::atomic<bool> reliable_open{false};
  std::atomic<bool> is_open{false};
  std::atomic<bool> is_closed{false};
};

// A remote candidate as read from the peer's candidate payload.
struct RemoteCandidate {
  std::string candidate;  // "candidate:..."
  std::optional<std::string> sdp_mid;
  std::optional<std::uint32_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
  std::optional<std::string> url;
};

// A link that is not open this long after it was made counts as lost: it closes, and the
// rules for a lost link apply (as long as a reconnection gives a new link to the host).
inline constexpr std::chrono::seconds kLinkConnectDeadline{15};

// More remote candidates than this on one link are dropped: an honest peer sends a
// handful per network interface and server.
inline constexpr std::size_t kMaxRemoteCandidates = 64;

class PeerLink final : public LinkHandle {
 public:
  PeerLink(std::shared_ptr<rtc::PeerConnection> pc, std::shared_ptr<LinkShared> shared);

  bool link_send(std::uint8_t slot, std::span<const std::uint8_t> bytes) override;
  LinkKind link_kind() override;
  void close_link() override;

  const std::shared_ptr<rtc::PeerConnection>& peer_connection() const { return pc_; }
  const std::shared_ptr<LinkShared>& shared() const { return shared_; }

  // Remote candidates held until the remote description is applied (crew/link_signalling.h).
  std::mutex remote_candidates_mutex;  // guards the three below
  std::vector<RemoteCandidate> held_remote_candidates;
  std::size_t remote_candidates_taken = 0;  // accepted so far, held or added
  std::atomic<bool> remote_description_set{false};

 private:
  std::shared_ptr<rtc::PeerConnection> pc_;
  std::shared_ptr<LinkShared> shared_;
};

struct LinkSetup {
  std::shared_ptr<PeerLink> link;
  QueueReceiver<LinkEvent> events;
  QueueReceiver<LinkSignal> signals;
};

struct LinkSetupFailed {
  std::string reason;  // for diagnosis; never shown as it stands
};

// Transport choices beyond the ICE servers, for tests: gathering on given addresses only
// (127.0.0.1 keeps a test's packets on loopback) and relay candidates only.
struct LinkTransportOptions {
  std::vector<std::string> local_addresses;
  bool relay_only = false;
};

// Makes a link. The offering side makes both channels and queues its offer; the answering
// side waits for the peer's offer (answer_offer in crew/link_signalling.h). Both start the
// link's probe on `executor`, timed by `clock`.
boost::asio::awaitable<std::variant<LinkSetup, LinkSetupFailed>> create_peer_link(
    boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock,
    std::vector<CrewIceServer> ice_servers, bool offering, LinkTransportOptions options = {});

// The parts below are the link's machinery, open for the signalling and for tests.

// Gives a channel its slot by label ("fast" 0, "reliable" 1) and starts its reader and
// writer. Unknown labels and a second channel for a filled slot are let go.
void attach_channel(const std::shared_ptr<LinkShared>& shared,
                    std::shared_ptr<rtc::DataChannel> channel, std::string_view label);

// Marks the link closed and pushes Closed, once.
void mark_link_closed(LinkShared& shared);

// From now on local candidates go straight onto the signal queue; those held so far follow
// in their order.
void release_local_candidates(LinkShared& shared);

// A local candidate gathered by the stack: queued, or held until release.
void on_ice_candidate(LinkShared& shared, const rtc::IceCandidate& candidate);

}  // namespace tarnel
