// The two foreign peers against each other, signalling relayed through ForeignPeer: both data
// channels open on both sides, each side's ping comes back, frames echo on both channels, the
// connection kind is right, and closing one side's stdin ends it cleanly and closes the
// other's channels.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc-peers/foreign_peer.h"

namespace tarnel::rtc_peers {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;
// The first event also waits for a browser to start, which a busy machine makes slow.
constexpr auto kFirstWait = 90s;

// Passes descriptions and candidates between two peers (one thread per direction) and keeps
// every other line each side printed.
class Relay {
 public:
  Relay(ForeignPeer& a, ForeignPeer& b) : peers_{&a, &b} {
    for (int side = 0; side < 2; ++side) {
      threads_[side] = std::thread([this, side] { pump(side); });
    }
  }
  ~Relay() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    for (auto& t : threads_) t.join();
  }

  // Waits until side `side` printed an event of `type` (and `label`, when given); consumes it.
  bool wait_event(int side, const std::string& type, const std::string& label = {},
                  json::Value* found = nullptr, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      auto& list = events_[side];
      for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)["type"] == type && (label.empty() || it->value("label", "") == label)) {
          if (found) *found = *it;
          list.erase(it);
          return true;
        }
      }
      return false;
    });
  }

  std::vector<json::Value> errors(int side) {
    std::lock_guard lock(mu_);
    std::vector<json::Value> out;
    for (auto& e : events_[side]) {
      if (e["type"] == "error") out.push_back(e);
    }
    return out;
  }

 private:
  void pump(int side) {
    ForeignPeer& from = *peers_[side];
    ForeignPeer& to = *peers_[1 - side];
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
      }
      auto message = from.next(100ms);
      if (!message) continue;
      const std::string type = message->value("type", "");
      if (type == "description" || type == "candidate") {
        to.send(*message);
        continue;
      }
      // When each event came helps to tell a slow start from a stuck exchange.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started_);
      std::fprintf(stderr, "[%6.3f s] %s: %s\n", ms.count() / 1000.0,
                   side == 0 ? "offerer" : "answerer", json::dump(*message).c_str());
      std::lock_guard lock(mu_);
      events_[side].push_back(std::move(*message));
      cv_.notify_all();
    }
  }

  std::array<ForeignPeer*, 2> peers_;
  std::array<std::thread, 2> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::array<std::vector<json::Value>, 2> events_;
  bool stop_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

struct PeerSpec {
  std::string name;
  std::function<std::string()> program;
};

const PeerSpec kPion{"pion", pion_peer_program};
const PeerSpec kChromium{"chromium", chromium_peer_program};

struct Side {
  PeerSpec spec;
  std::vector<std::string> args;  // after the role
  std::string kind;               // what its "kind" event must say
};

// Runs `offer` against `answer` and checks the whole exchange.
void exchange(const Side& offer, const Side& answer) {
  auto start = [](const Side& side, const char* role) {
    std::vector<std::string> args = {"--role", role};
    args.insert(args.end(), side.args.begin(), side.args.end());
    return std::make_unique<ForeignPeer>(side.spec.program(), args);
  };
  auto offerer = start(offer, "offerer");
  auto answerer = start(answer, "answerer");
  Relay relay(*offerer, *answerer);
  const std::array<ForeignPeer*, 2> peers = {offerer.get(), answerer.get()};
  const std::array<const Side*, 2> sides = {&offer, &answer};
  const std::array<std::string, 2> names = {offer.spec.name + " offerer",
                                            answer.spec.name + " answerer"};

  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(names[side]);
    // Both sides see the channels as the offerer made them.
    json::Value fast, reliable;
    ASSERT_TRUE(relay.wait_event(side, "open", "fast", &fast, kFirstWait));
    EXPECT_EQ(fast["ordered"], false);
    EXPECT_EQ(fast["max_retransmits"], 0);
    ASSERT_TRUE(relay.wait_event(side, "open", "reliable", &reliable));
    EXPECT_EQ(reliable["ordered"], true);
    EXPECT_TRUE(reliable["max_retransmits"].is_null());
    json::Value found;
    ASSERT_TRUE(relay.wait_event(side, "kind", {}, &found));
    EXPECT_EQ(found["kind"], sides[side]->kind);
    EXPECT_TRUE(relay.wait_event(side, "pong"));
  }

  // A frame shaped like the crew frames (kind byte 0, then payload) goes out on each channel
  // and comes back unchanged from the other side.
  for (int side = 0; side < 2; ++side) {
    for (const std::string label : {"fast", "reliable"}) {
      SCOPED_TRACE(names[side] + " " + label);
      ASSERT_TRUE(peers[side]->send({{"type", "send"},
                                     {"label", label},
                                     {"data_hex",
                                      "00"
                                      "7b2278223a317d"
                                      "0102ff"}}));
      EXPECT_TRUE(relay.wait_event(side, "echoed", label));
    }
  }

  // The offerer leaves: it exits 0 and the answerer sees both channels close.
  offerer->close_stdin();
  EXPECT_EQ(offerer->wait_exit(kWait), 0);
  EXPECT_TRUE(relay.wait_event(1, "closed", "fast"));
  EXPECT_TRUE(relay.wait_event(1, "closed", "reliable"));
  answerer->close_stdin();
  EXPECT_EQ(answerer->wait_exit(kWait), 0);

  for (int side = 0; side < 2; ++side) {
    for (auto& e : relay.errors(side)) ADD_FAILURE() << names[side] << ": " << json::dump(e);
  }
}

TEST(RtcPeers, PionOffersChromiumAnswersDirect) {
  exchange({kPion, {}, "direct"}, {kChromium, {}, "direct"});
}

TEST(RtcPeers, ChromiumOffersPionAnswersDirect) {
  exchange({kChromium, {}, "direct"}, {kPion, {}, "direct"});
}

TEST(RtcPeers, PionOffersPionAnswersDirect) {
  exchange({kPion, {}, "direct"}, {kPion, {}, "direct"});
}

// A free UDP port on 127.0.0.1 (free when asked; the TURN server takes it right after).
std::uint16_t free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// True once a STUN binding request to 127.0.0.1:port is answered (the server is up).
bool stun_answers(std::uint16_t port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // Binding request: type 0x0001, no attributes, magic cookie, transaction id.
  const unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42, 1,  2,
                                     3,    4,    5,    6,    7,    8,    9,    10,   11, 12};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) {
      unsigned char reply[512];
      ssize_t n = ::recv(fd, reply, sizeof reply, 0);
      // Binding success response with our transaction id.
      answered = n >= 20 && reply[0] == 0x01 && reply[1] == 0x01 &&
                 std::equal(request + 8, request + 20, reply + 8);
    }
  }
  ::close(fd);
  return answered;
}

// coturn on 127.0.0.1 with a long-term credential; relays to loopback peers too.
class TurnServer {
 public:
  TurnServer() : dir_(make_dir()), port_(free_udp_port()) {
    server_ = std::make_unique<ForeignPeer>(
        TARNEL_TURNSERVER, std::vector<std::string>{
                               "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                               "--listening-port=" + std::to_string(port_), "--lt-cred-mech",
                               "--user=" + user() + ":" + password(), "--realm=tarnel.test",
                               "--allow-loopback-peers", "--no-tls", "--no-dtls", "--no-tcp-relay",
                               "--no-cli", "--userdb=" + (dir_ / "turndb").string(),
                               "--pidfile=" + (dir_ / "turnserver.pid").string(),
                               "--log-file=stdout", "--simple-log"});
  }
  ~TurnServer() {
    server_->kill();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  bool ready() { return port_ != 0 && stun_answers(port_, kWait); }
  std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }
  static std::string user() { return "tarnel"; }
  static std::string password() { return "relay-test"; }
  std::vector<std::string> relay_args() const {
    return {"--ice-server", url(), "--ice-user", user(), "--ice-pass", password(), "--relay-only"};
  }

 private:
  static std::filesystem::path make_dir() {
    std::string path = (std::filesystem::temp_directory_path() / "tarnel-turn-XXXXXX").string();
    if (!::mkdtemp(path.data())) return {};
    return path;
  }

  std::filesystem::path dir_;
  std::uint16_t port_;
  std::unique_ptr<ForeignPeer> server_;
};

// The relay-only side uses a relayed candidate; the other side reaches the relay from its
// own host address, so it counts its side as direct.
TEST(RtcPeers, PionRelayOnlyOffersChromiumAnswers) {
  TurnServer turn;
  ASSERT_TRUE(turn.ready());
  exchange({kPion, turn.relay_args(), "relayed"}, {kChromium, {}, "direct"});
}

TEST(RtcPeers, ChromiumRelayOnlyOffersPionAnswers) {
  TurnServer turn;
  ASSERT_TRUE(turn.ready());
  exchange({kChromium, turn.relay_args(), "relayed"}, {kPion, {}, "direct"});
}

TEST(RtcPeers, BothRelayOnly) {
  TurnServer turn;
  ASSERT_TRUE(turn.ready());
  exchange({kPion, turn.relay_args(), "relayed"}, {kChromium, turn.relay_args(), "relayed"});
}

}  // namespace
}  // namespace tarnel::rtc_peers
