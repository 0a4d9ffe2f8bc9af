// The background refresh: its sleeps on the clock and what it does on waking.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "auth/token_refresh_loop.h"
#include "auth_test_support.h"
#include "base/runtime.h"

namespace tarnel::testing {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

class RefreshLoopTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    tarnel::spawn(io.get_executor(), token_refresh_loop(auth, clock, pool));
    settle();
  }
  void TearDown() override {
    io.stop();
    pool.shutdown();
  }
  // Runs the loop until it sleeps again (its keychain and network work runs
  // on the pool, so this waits for that in short real slices).
  void settle() {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    do {
      io.restart();
      io.poll();
      if (clock->sleeper_count() == 1) return;
      std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < give_up);
    FAIL() << "the loop did not go back to sleep";
  }
  void advance(Clock::Duration d) {
    clock->advance(d, [&] { settle(); });
  }
  std::size_t token_requests() { return airline.token_route().calls(); }

  boost::asio::io_context io;
  BlockingPool pool{4};
};

TEST_F(RefreshLoopTest, SignedOutItOnlyLooksEveryFiveSeconds) {
  const int reads = keychain->reads;
  advance(4s);
  EXPECT_EQ(keychain->reads, reads);
  advance(16s);
  EXPECT_EQ(keychain->reads, reads + 4);
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(RefreshLoopTest, RefreshesSixtySecondsBeforeExpiry) {
  seed_sign_in();
  advance(5s);  // first wake-up: a stored token and none cached
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(clock->next_deadline(), clock->now() + 3540s);
  advance(3539s);
  EXPECT_EQ(token_requests(), 1u);
  advance(1s);
  EXPECT_EQ(token_requests(), 2u);
  EXPECT_EQ(auth->token_time_left(), 3600s);
}

TEST_F(RefreshLoopTest, SkipsWhenARequestRefreshedMeanwhileAndRetriesAfterFailures) {
  seed_sign_in();
  ASSERT_TRUE(token_of(auth->access_token()));  // a command needed a token first
  advance(5s);
  EXPECT_EQ(token_requests(), 1u) << "the loop found a fresh token";

  airline.token_route().enqueue(Reply::empty(503));
  auth->drop_access_token();
  advance(3535s);  // the loop wakes at 3540 s after the refresh: no cached token now
  EXPECT_EQ(token_requests(), 2u);
  EXPECT_FALSE(auth->token_time_left());
  EXPECT_TRUE(stored()) << "an outage keeps the sign-in";
  advance(5s);  // tried again 5 s later
  EXPECT_EQ(token_requests(), 3u);
  EXPECT_EQ(auth->token_time_left(), 3600s);
}

}  // namespace
}  // namespace tarnel::testing
