#include "sim/xplane/sample_schedule.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Tick = SampleSchedule::TickAction;

TEST(SampleSchedule, UpdatesAreSpacedAtLeast95Milliseconds) {
  SampleSchedule s(milliseconds(0), {});
  EXPECT_TRUE(s.update_received(milliseconds(1000)));   // the first publishes
  EXPECT_FALSE(s.update_received(milliseconds(1050)));  // 0.05 s later: merge only
  EXPECT_FALSE(s.update_received(milliseconds(1094)));
  EXPECT_TRUE(s.update_received(milliseconds(1095)));  // exactly 0.095 s after
  EXPECT_FALSE(s.update_received(milliseconds(1100)));
  EXPECT_TRUE(s.update_received(milliseconds(1300)));
}

TEST(SampleSchedule, TickPublishesAfterNineTenthsIdle) {
  SampleSchedule s(milliseconds(0), {});
  EXPECT_EQ(s.tick(milliseconds(0), false), Tick::None);  // nothing held yet
  EXPECT_EQ(s.tick(milliseconds(0), true), Tick::Publish);
  EXPECT_EQ(s.tick(milliseconds(899), true), Tick::None);
  EXPECT_EQ(s.tick(milliseconds(900), true), Tick::Publish);
  // An update publish restarts the idle time.
  EXPECT_TRUE(s.update_received(milliseconds(1000)));
  EXPECT_EQ(s.tick(milliseconds(1800), true), Tick::None);
  EXPECT_EQ(s.tick(milliseconds(1900), true), Tick::Publish);
  // A tick publish also counts for the update spacing.
  EXPECT_FALSE(s.update_received(milliseconds(1950)));
}

TEST(SampleSchedule, SilenceEndsAfterMoreThan30Seconds) {
  SampleSchedule s(seconds(5), {});
  EXPECT_EQ(s.tick(seconds(35), true), Tick::Publish) << "exactly 30 s: still connected";
  EXPECT_EQ(s.tick(seconds(35) + milliseconds(1), true), Tick::End);

  SampleSchedule pinged(seconds(0), {});
  for (int i = 1; i <= 60; ++i) {
    pinged.message_received(seconds(i));  // a ping every second for a minute
    EXPECT_NE(pinged.tick(seconds(i), false), Tick::End);
  }
  EXPECT_EQ(pinged.tick(seconds(91), false), Tick::End);
}

// X-Plane is quiet while nothing changes: the link asks it for a pong after
// 5 s without a message and every 5 s after that while the quiet lasts.
TEST(SampleSchedule, PingsAfterFiveQuietSecondsAndEveryFiveWhileQuiet) {
  SampleSchedule s(seconds(0), {});
  EXPECT_FALSE(s.ping_due(seconds(4)));
  EXPECT_TRUE(s.ping_due(seconds(5)));
  EXPECT_FALSE(s.ping_due(seconds(6)));
  EXPECT_FALSE(s.ping_due(seconds(9)));
  EXPECT_TRUE(s.ping_due(seconds(10))) << "no answer yet: ping again";
  s.message_received(seconds(10) + milliseconds(2));  // the pong
  EXPECT_FALSE(s.ping_due(seconds(14)));
  EXPECT_TRUE(s.ping_due(seconds(16)));
  // Updates keep arriving: no ping at all.
  SampleSchedule busy(seconds(0), {});
  for (int i = 1; i <= 100; ++i) {
    busy.message_received(milliseconds(100 * i));
    EXPECT_FALSE(busy.ping_due(milliseconds(100 * i)));
  }
}

TEST(SampleSchedule, TimingIsConfigurable) {
  SessionTiming fast;
  fast.silence = milliseconds(300);
  SampleSchedule s(milliseconds(0), fast);
  EXPECT_EQ(s.tick(milliseconds(300), false), Tick::None);
  EXPECT_EQ(s.tick(milliseconds(301), false), Tick::End);
}

}  // namespace
}  // namespace tarnel
