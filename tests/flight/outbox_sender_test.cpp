// The outbox sender task on a real runtime with a manual clock: the quiet
// pace, the back-off after failures, and wakes.
#include <gtest/gtest.h>

#include <thread>

#include "base/clock_manual.h"
#include "base/runtime.h"
#include "flight/flight_operations.h"
#include "flight_fixture.h"
#include "handler_api.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

TEST(OutboxSender, PaceBackoffAndWakes) {
  test::TempDir dir;
  auto store = *Store::open(dir.path() / "acars.db");
  auto api = std::make_shared<test::HandlerApi>();
  auto clock = std::make_shared<ManualClock>();
  std::atomic<int> failures_left{3};
  api->handler = [&](const ApiRequest&) {
    if (failures_left.fetch_sub(1) > 0) return test::unreachable();
    return test::reply(200, R"({"ok":true,"state":"IN_PROGRESS","uplinks":[]})");
  };
  Runtime rt({2});
  FlightServiceDeps deps;
  deps.api = api;
  deps.clock = clock;
  deps.runtime = &rt;
  deps.backoff_factor = [] { return 0.75; };
  auto service = std::make_shared<FlightOperations>(store, deps, test::new_flight());
  service->start_outbox_sender();

  // Each step: the sender sleeps for `expected`, then makes one request.
  auto step = [&](Clock::Duration expected) {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(*clock->next_deadline() - clock->now(), expected);
    const std::size_t before = api->taken().size();
    clock->advance(expected);
    for (int i = 0; i < 1000 && api->taken().size() == before; ++i)
      std::this_thread::sleep_for(1ms);
    EXPECT_GT(api->taken().size(), before);
    // The pass is over once the sender sleeps again.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  };
  // Waits, without moving the clock, for the request numbered `total`.
  auto woken_pass = [&](std::size_t total, std::size_t positions) {
    for (int i = 0; i < 1000 && api->taken().size() < total; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(api->taken().size(), total);
    EXPECT_EQ((*api->taken().back().body)["positions"].size(), positions);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  };
  SimState s;
  s.at_ms = test::kStartMs;
  s.on_ground = true;

  step(15s);  // quiet wait, then the first (failed) pass
  EXPECT_TRUE(service->flight_view()->last_error);
  step(1500ms);  // 2^1 x 0.75
  // A wake during a back-off does not shorten it (a position is queued and wakes).
  service->record_sample(s);
  step(3s);  // 2^2 x 0.75
  step(6s);  // 2^3 x 0.75, then success with the position
  EXPECT_EQ((*api->taken().at(3).body)["positions"].size(), 1u);
  EXPECT_FALSE(service->flight_view()->last_error);
  // The wake left pending ends the next quiet wait at once.
  woken_pass(5, 0);
  step(15s);  // back to the quiet pace
  // A wake ends the quiet wait at once.
  s.at_ms += 60000;
  service->record_sample(s);
  woken_pass(7, 1);
  rt.stop();
  rt.join();
}

}  // namespace
}  // namespace tarnel
