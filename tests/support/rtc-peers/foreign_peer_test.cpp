// ForeignPeer itself, with ordinary programs standing in for the peers.
#include "rtc-peers/foreign_peer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::rtc_peers {
namespace {

using namespace std::chrono_literals;

TEST(ForeignPeer, LinesGoBothWaysAndClosingStdinEndsThePeer) {
  ForeignPeer cat("/bin/cat", {});
  EXPECT_EQ(cat.next_line(50ms), std::nullopt);  // nothing printed yet: a time-out
  ASSERT_TRUE(cat.send({{"type", "description"}, {"sdp_type", "offer"}, {"sdp", "v=0\r\n"}}));
  auto echoed = cat.next(10s);
  ASSERT_TRUE(echoed);
  EXPECT_EQ((*echoed)["sdp"], "v=0\r\n");
  cat.close_stdin();
  EXPECT_FALSE(cat.send_line("{}"));
  EXPECT_EQ(cat.wait_exit(10s), 0);
  EXPECT_EQ(cat.next_line(10s), std::nullopt);  // stdout closed: no wait
}

TEST(ForeignPeer, NonJsonLinesBecomeErrorsAndTypesCanBeSkipped) {
  ForeignPeer peer("/bin/sh", {"-c",
                               "echo 'chromium went away'; echo '{\"type\":\"open\"}'; "
                               "printf '{\"type\":\"pong\"}'; exit 3"});
  std::vector<json::Value> skipped;
  auto pong = peer.next_of_type("pong", 10s, &skipped);
  ASSERT_TRUE(pong);  // the last line counts even without its newline
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0], (json::Value{{"type", "error"}, {"message", "chromium went away"}}));
  EXPECT_EQ(skipped[1]["type"], "open");
  EXPECT_EQ(peer.next_of_type("pong", 10s), std::nullopt);
  EXPECT_EQ(peer.wait_exit(10s), 3);
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  // A zombie waiting for a parent that does not reap counts as gone.
  return !(stat >> pid_field >> name >> state) || state == "Z";
}

TEST(ForeignPeer, KillTakesTheWholeProcessGroup) {
  // A peer that ignores both its stdin and SIGTERM, with a helper process of its own.
  ForeignPeer peer("/bin/sh", {"-c", "trap '' TERM; sleep 1000 & echo $!; wait"});
  auto helper = peer.next_line(10s);
  ASSERT_TRUE(helper);
  pid_t helper_pid = std::stoi(*helper);
  peer.kill();
  EXPECT_EQ(peer.wait_exit(0ms), 128 + SIGKILL);
  // The kernel ends a killed process asynchronously.
  EXPECT_TRUE(wait_for_process_end(helper_pid, 2s));
  EXPECT_TRUE(process_gone(helper_pid));
}

TEST(ForeignPeer, AMissingProgramThrows) {
  EXPECT_THROW(ForeignPeer("/nonexistent/peer", {}), std::runtime_error);
}

}  // namespace
}  // namespace tarnel::rtc_peers
