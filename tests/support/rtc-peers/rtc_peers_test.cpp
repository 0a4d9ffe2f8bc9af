// The two foreign peers against each other, signalling relayed through ForeignPeer: both data
// channels open on both sides, each side's ping comes back, frames echo on both channels, the
// connection kind is right, and closing one side's stdin ends it cleanly and closes the
// other's channels.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc-peers/foreign_peer.h"

namespace tarnel::rtc_peers {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;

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
                  json::Value* found = nullptr) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] {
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
};

struct PeerSpec {
  std::string name;
  std::function<std::string()> program;
};

const PeerSpec kPion{"pion", pion_peer_program};
const PeerSpec kChromium{"chromium", chromium_peer_program};

// Runs offerer against answerer and checks the whole exchange; `offerer_args` go to the
// offerer after its role.
void exchange(const PeerSpec& offer_spec, const PeerSpec& answer_spec,
              std::vector<std::string> offerer_args, const std::string& kind) {
  std::vector<std::string> args = {"--role", "offerer"};
  args.insert(args.end(), offerer_args.begin(), offerer_args.end());
  ForeignPeer offerer(offer_spec.program(), args);
  ForeignPeer answerer(answer_spec.program(), {"--role", "answerer"});
  Relay relay(offerer, answerer);
  const std::array<std::string, 2> names = {offer_spec.name + " offerer",
                                            answer_spec.name + " answerer"};

  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(names[side]);
    EXPECT_TRUE(relay.wait_event(side, "open", "fast"));
    EXPECT_TRUE(relay.wait_event(side, "open", "reliable"));
    json::Value found;
    ASSERT_TRUE(relay.wait_event(side, "kind", {}, &found));
    EXPECT_EQ(found["kind"], kind);
    EXPECT_TRUE(relay.wait_event(side, "pong"));
  }

  // A frame shaped like the crew frames (kind byte 0, then payload) goes out on each channel
  // and comes back unchanged from the other side.
  ForeignPeer* peers[2] = {&offerer, &answerer};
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
  offerer.close_stdin();
  EXPECT_EQ(offerer.wait_exit(kWait), 0);
  EXPECT_TRUE(relay.wait_event(1, "closed", "fast"));
  EXPECT_TRUE(relay.wait_event(1, "closed", "reliable"));
  answerer.close_stdin();
  EXPECT_EQ(answerer.wait_exit(kWait), 0);

  for (int side = 0; side < 2; ++side) {
    for (auto& e : relay.errors(side)) ADD_FAILURE() << names[side] << ": " << json::dump(e);
  }
}

TEST(RtcPeers, PionOffersChromiumAnswersDirect) {
  exchange(kPion, kChromium, {}, "direct");
}

TEST(RtcPeers, ChromiumOffersPionAnswersDirect) {
  exchange(kChromium, kPion, {}, "direct");
}

TEST(RtcPeers, PionOffersPionAnswersDirect) {
  exchange(kPion, kPion, {}, "direct");
}

}  // namespace
}  // namespace tarnel::rtc_peers
