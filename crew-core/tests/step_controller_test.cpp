/*
 * Drives step_controller with made-up times and knob readings to check how many clicks it asks
 * for, how long it waits and when it stops trying. StepState carries the history between calls:
 * after clicks are sent, record_send must store their direction, the reading and the time, because
 * the next call judges the knob's movement from them.
 */
#include "crew_core/peer/step_controller.h"

#include <gtest/gtest.h>

namespace tarnel::crew {
namespace {

StepClicks clicks_of(const StepResult& r) {
  const auto* c = std::get_if<StepClicks>(&r);
  EXPECT_TRUE(c);
  return c ? *c : StepClicks{};
}

TEST(crew_step_controller, ClickCountFollowsTheDistance) {
  struct Case {
    double distance;
    std::uint32_t max;
    std::optional<std::uint32_t> clicks;  // none: settled
  };
  // 3.5 is capped at the limit of 2, 0.7 still earns one click, 0.4 counts as settled, and a limit
  // of 0 still allows one.
  const Case cases[] = {{3.5, 2, 2}, {0.7, 2, 1}, {0.4, 2, std::nullopt}, {-9, 0, 1}, {12, 20, 12}};
  for (const Case& c : cases) {
    StepState s;
    const StepResult r = step_controller(s, c.max, 0, 1.0, 0, 100, c.distance);
    if (!c.clicks) {
      EXPECT_TRUE(std::holds_alternative<StepSettled>(r)) << c.distance;
      continue;
    }
    const StepClicks k = clicks_of(r);
    EXPECT_EQ(k.count, *c.clicks) << c.distance;
    EXPECT_EQ(k.direction, c.distance > 0 ? 1 : -1);
  }
}

TEST(crew_step_controller, WaitsForTheKnobToSettle) {
  StepState s;
  auto k = clicks_of(step_controller(s, 2, 0, 1.0, 0, 100, 3.5));
  s.record_send(k.direction, 100, 0);
  // Moved by two clicks: settled after 150 ms of stillness.
  EXPECT_TRUE(std::holds_alternative<StepWait>(step_controller(s, 2, 50, 1.0, 0, 102, 1.5)));
  EXPECT_TRUE(std::holds_alternative<StepWait>(step_controller(s, 2, 150, 1.0, 0, 102, 1.5)));
  // The reading 102 was first seen at 50, so 150 ms of stillness end at 200.
  k = clicks_of(step_controller(s, 2, 200, 1.0, 0, 102, 1.5));
  EXPECT_EQ(k.count, 1u);

  // Nothing moved: 500 ms before judging, then the knob counts as inverted.
  StepState still;
  k = clicks_of(step_controller(still, 2, 0, 1.0, 0, 100, 3));
  still.record_send(k.direction, 100, 0);
  EXPECT_TRUE(std::holds_alternative<StepWait>(step_controller(still, 2, 499, 1.0, 0, 100, 3)));
  k = clicks_of(step_controller(still, 2, 500, 1.0, 0, 100, 3));
  EXPECT_TRUE(still.invert);
  EXPECT_EQ(k.direction, -1);
  EXPECT_EQ(still.reversals, 1);
}

TEST(crew_step_controller, AKnobThatNeverMovesGivesUp) {
  StepState s;
  std::uint64_t now = 0;
  StepResult r = step_controller(s, 2, now, 1.0, 0, 100, 3);
  int rounds = 0;
  while (!std::holds_alternative<StepGaveUp>(r) && rounds < 100) {
    if (const auto* c = std::get_if<StepClicks>(&r)) s.record_send(c->direction, 100, now);
    // The reading stays at 100 while time moves on, so each reversal takes at least five rounds.
    // The cap of 100 rounds ends the loop if the controller never gives up.
    now += 100;
    r = step_controller(s, 2, now, 1.0, 0, 100, 3);
    ++rounds;
  }
  EXPECT_TRUE(std::holds_alternative<StepGaveUp>(r));
  EXPECT_GT(s.reversals, 4);
}

}  // namespace
}  // namespace tarnel::crew
