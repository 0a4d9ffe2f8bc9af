// Nothing the WebRTC stack prints, even with every debug switch on, holds a TURN credential
// or an ICE password. The test turns GST_DEBUG, G_MESSAGES_DEBUG and NICE_DEBUG to their most
// talkative before the first connection starts GStreamer (so it needs a binary of its own)
// and reads back its own standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/clock.h"
#include "base/clock_manual.h"
#include "base/runtime.h"
#include "crew/rtc/ice_url.h"
#include "crew/rtc/link_frame.h"
#include "crew/rtc/link_signalling.h"
#include "link_harness.h"
#include "turn_server.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

// The links run on a clock the scenario moves, the scenario's own waits on real time: with
// every debug switch on, a busy machine can take longer than a link's connect deadline to
// open one, and what is checked here is what the stack prints, not how soon it connects.
// The clock stands while the links open, then moves in the probe's steps until the offering
// link knows it is relayed.
boost::asio::awaitable<void> relayed_link(boost::asio::any_io_executor executor,
                                          std::shared_ptr<ManualClock> clock,
                                          test::PairOptions options) {
  auto made = co_await test::make_link_pair(executor, clock, std::move(options));
  if (!made) co_return;
  test::LinkPair* pair = &*made;
  SystemClock real;
  bool opened = co_await test::both_open(*pair, real, 120s);
  if (!opened) co_return;
  bool relayed = false;
  for (int step = 0; step < 20 && !relayed; ++step) {
    clock->advance(500ms);
    relayed = co_await test::kind_becomes(*pair->offerer.link, LinkKind::Relayed, real, 3s);
  }
  CHECK_TRUE(relayed);
  pair->offerer.link->close_link();
  pair->answerer.link->close_link();
  co_await real.sleep_for(500ms);
}

// Sends standard error into a file until finish(), which puts the old one back: what the
// libraries print after the links (and a leak report at exit) is then seen with the test's.
class CapturedStderr {
 public:
  CapturedStderr() : path_(testing::TempDir() + "crew-secrecy-stderr.txt"), saved_(dup(2)) {
    std::fflush(stderr);
    FILE* f = std::fopen(path_.c_str(), "w");
    dup2(fileno(f), 2);
    std::fclose(f);
  }
  std::string finish() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path_.c_str());
    return text.str();
  }

 private:
  std::string path_;
  int saved_;
};

TEST(LinkSecrecyTest, DebugOutputHoldsNoTurnCredentialAndNoIcePassword) {
  setenv("GST_DEBUG", "*:6", 1);
  setenv("G_MESSAGES_DEBUG", "all", 1);
  setenv("NICE_DEBUG", "all", 1);
  test::TurnServer turn;
  ASSERT_TRUE(turn.start()) << turn.failure();
  test::PairOptions options = test::loopback_pair();
  options.offerer_servers.push_back(turn.ice_server());
  options.answerer_servers.push_back(turn.ice_server());
  options.offerer_transport.relay_only = true;
  options.seen = std::make_shared<test::SeenSignals>();

  CapturedStderr captured;
  Runtime& rt = test::link_runtime();
  test::run_scenario(rt, relayed_link(rt.executor(), std::make_shared<ManualClock>(), options),
                     180s);
  std::string output = captured.finish();

  // The debug switches did make the libraries talk.
  EXPECT_GT(output.size(), 1000u);
  std::vector<std::string> secrets = {test::TurnServer::kCredential,
                                      rtc::percent_encode(test::TurnServer::kCredential)};
  {
    std::lock_guard lock(options.seen->mutex);
    std::regex pwd("a=ice-pwd:([^\r\n]+)");
    for (const auto& signal : options.seen->signals) {
      if (signal.kind == SignalKind::Candidate) continue;
      auto description = read_session_description(signal.payload);
      ASSERT_TRUE(description);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(description->sdp, m, pwd));
      secrets.push_back(m[1]);
    }
  }
  ASSERT_GE(secrets.size(), 4u) << "an offer and an answer were carried";
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    auto at = output.find(secrets[i]);
    if (at == std::string::npos) continue;
    // Name the line's source (its debug category and function), never the secret.
    auto start = output.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = output.substr(start, std::min<std::size_t>(at - start, 160));
    ADD_FAILURE() << "secret " << i << " reached standard error in: " << line;
  }
}

}  // namespace
}  // namespace tarnel
