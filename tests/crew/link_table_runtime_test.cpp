// The session runtime that keeps the link table: links added and replaced, their events told
// apart by generation, their kinds followed, and the end on Stop.
#include "crew/manager/link_table_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/clock.h"
#include "link_harness.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

class FakeLink final : public LinkHandle {
 public:
  bool link_send(std::uint8_t, std::span<const std::uint8_t>) override { return false; }
  LinkKind link_kind() override { return kind.load(); }
  void close_link() override { ++closes; }
  std::atomic<LinkKind> kind{LinkKind::Unknown};
  std::atomic<int> closes{0};
};

bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 60; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

TEST(LinkTableRuntime, FollowsTheCurrentLinkOfEachMember) {
  auto [commands, commands_rx] = make_command_queue<RuntimeCommand>(kRuntimeQueueSize);
  auto [status_tx, status] = make_watch<RuntimeStatus>(RuntimeStatus{});
  link_table_runtime(test::link_runtime().executor(), std::make_shared<SystemClock>())(
      RuntimeStart{0, CrewSeat::Host, {}, nullptr, std::move(commands_rx), std::move(status_tx)});
  auto links = [&status = status] { return status.get().links; };

  auto old_link = std::make_shared<FakeLink>();
  auto new_link = std::make_shared<FakeLink>();
  auto [old_events, old_rx] = make_queue<LinkEvent>();
  auto [new_events, new_rx] = make_queue<LinkEvent>();
  ASSERT_TRUE(commands.try_send(AddLink{1, old_link, std::move(old_rx)}));
  ASSERT_TRUE(commands.try_send(AddLink{1, new_link, std::move(new_rx)}));
  ASSERT_TRUE(eventually([&] { return old_link->closes > 0; }));  // replaced: closed

  // The replaced link's Open is not the member's.
  old_events.send(LinkEvent{LinkEvent::Kind::Open, {}, 0});
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(links().size(), 1u);
  EXPECT_FALSE(links()[0].open);
  new_events.send(LinkEvent{LinkEvent::Kind::Open, {}, 0});
  EXPECT_TRUE(eventually([&] { return links().size() == 1 && links()[0].open; }));

  // Kinds change without an event; the status follows.
  new_link->kind = LinkKind::Relayed;
  EXPECT_TRUE(eventually([&] { return links()[0].kind == LinkKind::Relayed; }));

  // The replaced link's Closed changes nothing; the current one's removes it.
  old_events.send(LinkEvent{LinkEvent::Kind::Closed, {}, 0});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(links().size(), 1u);
  new_events.send(LinkEvent{LinkEvent::Kind::Closed, {}, 0});
  EXPECT_TRUE(eventually([&] { return links().empty(); }));

  // Stop: the links left are closed and the last status has ended.
  auto third = std::make_shared<FakeLink>();
  auto [third_events, third_rx] = make_queue<LinkEvent>();
  ASSERT_TRUE(commands.try_send(AddLink{2, third, std::move(third_rx)}));
  ASSERT_TRUE(commands.try_send(StopRuntime{}));
  EXPECT_TRUE(eventually([&] { return status.get().ended; }));
  EXPECT_EQ(third->closes.load(), 1);
  EXPECT_TRUE(status.get().links.empty());
  EXPECT_FALSE(commands.try_send(CrewAction{}));  // the queue closed with the runtime
}

}  // namespace
}  // namespace tarnel
