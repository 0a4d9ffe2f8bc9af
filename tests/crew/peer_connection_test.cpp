// The peer connection's requests to the WebRTC stack when the task that asked goes away
// before it has read the answer: nothing the stack handed over may be left behind. The
// binary runs with leak detection on (GStreamer's process-wide allocations suppressed, see
// gstreamer.supp) and checks for leaks itself once the connection is gone.
#include "crew/rtc/peer_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "crew/rtc/rtc_loop.h"
#include "link_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tarnel {
namespace {

struct Fixture {
  std::shared_ptr<rtc::PeerConnection> pc;
  std::optional<rtc::SessionDescription> offer;
};

boost::asio::awaitable<void> open_connection(boost::asio::any_io_executor executor,
                                             std::shared_ptr<Fixture> f) {
  rtc::Configuration config;
  config.local_addresses.push_back("127.0.0.1");
  auto made = co_await rtc::PeerConnection::create(executor, config, nullptr);
  if (!made.ok()) {
    ADD_FAILURE() << made.error();
    co_return;
  }
  f->pc = *made;
  rtc::DataChannelInit init;  // named: g++ 12 mishandles a braced temporary in a co_await
  auto channel = co_await f->pc->create_data_channel("reliable", init);
  CHECK_TRUE(channel.ok());
  auto offer = co_await f->pc->create_offer();
  CHECK_TRUE(offer.ok());
  if (offer.ok()) f->offer = *offer;
}

// One more request, answered after every request made before it.
boost::asio::awaitable<void> one_more_offer(std::shared_ptr<Fixture> f) {
  auto offer = co_await f->pc->create_offer();
  CHECK_TRUE(offer.ok());
}

boost::asio::awaitable<void> close_connection(std::shared_ptr<Fixture> f) {
  co_await f->pc->close();
  f->pc.reset();
}

// Counts the tasks that ended, by completing or by being destroyed.
struct EndCount {
  explicit EndCount(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
  EndCount(const EndCount&) = delete;
  EndCount& operator=(const EndCount&) = delete;
  ~EndCount() { ++*count_; }

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

template <class T>
boost::asio::awaitable<void> ask(boost::asio::awaitable<T> request,
                                 std::shared_ptr<std::atomic<int>> ended,
                                 std::shared_ptr<std::atomic<int>> answered) {
  EndCount end(std::move(ended));
  co_await std::move(request);
  ++*answered;
}

TEST(PeerConnection, TasksDestroyedWhileTheStackAnswersLeaveNothingBehind) {
  Runtime& rt = test::link_runtime();
  auto f = std::make_shared<Fixture>();
  ASSERT_TRUE(test::run_scenario(rt, open_connection(rt.executor(), f)));
  ASSERT_TRUE(f->pc && f->offer);
  for (int round = 0; round < 3; ++round) {
    {
      // Tasks on a context of their own, run until they wait for the stack: a description
      // being applied, and an offer and an answer whose replies will arrive.
      auto ended = std::make_shared<std::atomic<int>>(0);
      auto answered = std::make_shared<std::atomic<int>>(0);
      {
        // The loop thread waits until the three have asked, so none is answered early.
        auto hold = std::make_shared<std::promise<void>>();
        rtc::detail::run_on_loop([held = hold->get_future().share()] { held.wait(); });
        boost::asio::io_context side;
        boost::asio::co_spawn(side, ask(f->pc->set_local_description(*f->offer), ended, answered),
                              boost::asio::detached);
        boost::asio::co_spawn(side, ask(f->pc->create_offer(), ended, answered),
                              boost::asio::detached);
        boost::asio::co_spawn(side, ask(f->pc->create_answer(), ended, answered),
                              boost::asio::detached);
        side.poll();
        hold->set_value();
        // The stack answers its requests in order: once this one is answered, the replies
        // of the three above are waiting for tasks that never read them.
        ASSERT_TRUE(test::run_scenario(rt, one_more_offer(f)));
        EXPECT_EQ(*ended, 0);
      }
      // Destroying the context destroyed the waiting tasks.
      EXPECT_EQ(*ended, 3);
      EXPECT_EQ(*answered, 0);
    }
  }
  ASSERT_TRUE(test::run_scenario(rt, close_connection(f)));
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leaks are listed above";
#endif
}

// The context a connection delivers on is destroyed while the loop thread still holds the
// connection (a request of a task that was destroyed with the context). Then either the
// loop thread lets go of it last, or the owner keeps it and the stack reports a change of
// state after the context is gone: neither may touch the context.
TEST(PeerConnection, OutlivesItsContext) {
  for (bool owner_keeps_it : {false, true}) {
    SCOPED_TRACE(owner_keeps_it ? "kept by its owner" : "let go of on the loop thread");
    auto f = std::make_shared<Fixture>();
    {
      auto side = std::make_unique<boost::asio::io_context>();
      boost::asio::co_spawn(*side, open_connection(side->get_executor(), f), boost::asio::detached);
      while (!f->offer && side->run_one_for(std::chrono::seconds(10)) > 0) {
      }
      ASSERT_TRUE(f->pc && f->offer);
      auto ended = std::make_shared<std::atomic<int>>(0);
      auto answered = std::make_shared<std::atomic<int>>(0);
      // The loop thread waits until the task has asked and the context is gone.
      auto hold = std::make_shared<std::promise<void>>();
      rtc::detail::run_on_loop([held = hold->get_future().share()] { held.wait(); });
      // Applying the offer moves the signalling state, which the connection reports.
      if (owner_keeps_it) {
        boost::asio::co_spawn(*side, ask(f->pc->set_local_description(*f->offer), ended, answered),
                              boost::asio::detached);
      } else {
        boost::asio::co_spawn(*side, ask(f->pc->create_offer(), ended, answered),
                              boost::asio::detached);
      }
      side->restart();
      side->poll();
      if (!owner_keeps_it) f->pc.reset();  // only the loop's queued request holds it now
      side.reset();
      EXPECT_EQ(*ended, 1);
      EXPECT_EQ(*answered, 0);
      hold->set_value();
    }
    // Everything queued before this has run and been let go of.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    rtc::detail::run_on_loop([done] { done->set_value(); });
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    f->pc.reset();
  }
}

}  // namespace
}  // namespace tarnel
