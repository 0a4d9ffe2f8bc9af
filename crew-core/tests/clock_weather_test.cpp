/*
 * Checks how a follower compares its clock and weather with the holder's. The clock tests go from
 * measuring the drift to deciding whether a set is due, then to the writes that carry it out on a
 * fake simulator. The weather tests first compare single pairs of samples, then feed WeatherWatch
 * over time, where holder_sample supplies the holder's side and step supplies the local side and
 * runs the comparison.
 */
#include <gtest/gtest.h>

#include "crew_core/engine/weather.h"
#include "crew_core/engine/zulu_clock.h"
#include "fake_sim.h"

namespace tarnel::crew {
namespace {

using testing::FakeSim;

TEST(crew_clock, DriftAndWhenTheClockIsSet) {
  const ZuluTime holder{2024, 366, 86398};
  const ZuluTime local{2025, 1, 30};
  // Drift is holder minus local across the year's end: the holder is 2 s before midnight and the
  // local clock 30 s after it, so -2 - 30 = -32.
  EXPECT_EQ(zulu_drift(holder, local), -32);
  // 58 s into the minute: wait for the next minute.
  EXPECT_FALSE(clock_set_due(-32, holder, std::nullopt, 0));
  EXPECT_TRUE(clock_set_due(-32, ZuluTime{2025, 1, 2}, std::nullopt, 0));

  struct Case {
    std::int64_t drift;
    std::uint32_t holder_secs;
    bool due;
  };
  // A drift of 20 s is tolerated. At 21 s the set waits for the start of a minute: second 30 is
  // too late, while 61 is second 1 of the next. A drift of 60 s either way does not wait.
  const Case cases[] = {
      {20, 0, false}, {21, 30, false}, {21, 61, true}, {60, 30, true}, {-60, 30, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(clock_set_due(c.drift, ZuluTime{2026, 5, c.holder_secs}, std::nullopt, 0), c.due)
        << c.drift << " at " << c.holder_secs;
  }
  // The last set was at 500 ms, so 1499 is 999 ms later and 1500 is the first moment allowed.
  EXPECT_FALSE(clock_set_due(60, ZuluTime{2026, 5, 0}, 500, 1499));  // once a second at most
  EXPECT_TRUE(clock_set_due(60, ZuluTime{2026, 5, 0}, 500, 1500));
}

TEST(crew_clock, SettingStopsAtTheFirstFailure) {
  FakeSim sim;
  ASSERT_TRUE(set_zulu_time(sim, ZuluTime{2026, 100, 3 * 3600 + 25 * 60 + 7}).ok());
  ASSERT_EQ(sim.writes.size(), 4u);
  // The time of day is 03:25:07. Hour and minute are the last two writes, and the 7 seconds do not
  // follow them.
  EXPECT_EQ(sim.writes[2].value, 3);
  EXPECT_EQ(sim.writes[3].value, 25);

  FakeSim broken;
  broken.unavailable.insert("K:ZULU_DAY_SET");
  auto r = set_zulu_time(broken, ZuluTime{2026, 100, 0});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), SimError::unavailable("K:ZULU_DAY_SET"));
  EXPECT_EQ(broken.writes.size(), 1u);
}

// Visibility comes before pressure here, the reverse of the struct, so that pressure can have a
// default. The fourth field is the same in each sample and cannot cause a mismatch.
WeatherSample wx(std::uint64_t t, double wind_kt, double wind_dir, double vis,
                 double pressure = 1013, std::uint8_t precip = 0) {
  return WeatherSample{t, wind_kt, wind_dir, 15, pressure, vis, precip};
}

TEST(crew_weather, ComparisonThresholds) {
  struct Case {
    WeatherSample local;
    WeatherSample holder;
    std::vector<WxItem> items;
  };
  // Directions are compared around the circle, so 355 and 5 are 10 degrees apart. Visibility goes
  // by bands, not by distance: 4999 and 5000 differ, 9000 and 10000 do not, and 10000.5 is already
  // in the next band.
  const Case cases[] = {
      {wx(0, 10, 355, 9000), wx(0, 10, 5, 9000), {}},
      {wx(0, 12, 90, 9000), wx(0, 1, 90, 9000), {WxItem::Wind}},
      {wx(0, 10, 90, 4999), wx(0, 10, 90, 5000), {WxItem::Visibility}},
      {wx(0, 10, 90, 10000), wx(0, 10, 90, 9000), {}},
      {wx(0, 10, 90, 10000.5), wx(0, 10, 90, 10000), {WxItem::Visibility}},
      {wx(0, 10, 90, 9000, 1013, 1),
       wx(0, 10, 90, 9000, 1016, 0),
       {WxItem::Pressure, WxItem::Precip}},
  };
  for (const Case& c : cases) {
    const WxStatus s = compare_weather(c.local, c.holder);
    EXPECT_EQ(s.items, c.items);
    EXPECT_EQ(s.kind, c.items.empty() ? WxStatus::Kind::Match : WxStatus::Kind::Mismatch);
  }
}

TEST(crew_weather, AChangingHolderBesideAStillLocalWeatherIsPeerStatic) {
  WeatherWatch w;
  w.step(wx(0, 5, 90, 9000));
  EXPECT_FALSE(w.result());  // no holder sample yet
  for (std::uint64_t t = 0; t <= 35000; t += 5000) {
    // Eight samples take the holder's wind from 5 to 12 kt while the local wind stays at 5.
    w.holder_sample(wx(t, 5 + static_cast<double>(t) / 5000, 90, 9000));
    w.step(wx(t, 5, 90, 9000));
  }
  ASSERT_TRUE(w.result());
  EXPECT_EQ(w.result()->kind, WxStatus::Kind::PeerStatic);
}

TEST(crew_weather, QueuesStayBoundedOverAnHourAndForgetAFormerHolder) {
  WeatherWatch w;
  // No new Weather arrives (the holder cannot read its weather): its last
  // sample is kept once, however many comparisons run.
  w.holder_sample(wx(1000, 5, 90, 9000));
  // One simulated hour at 5 s a step makes 720 comparisons.
  for (std::uint64_t t = 0; t < 3600 * 1000; t += 5000) {
    w.step(wx(t, 5, 90, 9000));
    EXPECT_LE(w.holder_queue_size(), WeatherWatch::kMaxQueue);
    EXPECT_LE(w.local_queue_size(), WeatherWatch::kMaxQueue);
  }
  EXPECT_EQ(w.holder_queue_size(), 1u);
  w.reset();
  EXPECT_FALSE(w.result());
  // A local step alone must not bring the former holder's sample back.
  w.step(wx(0, 5, 90, 9000));
  EXPECT_EQ(w.holder_queue_size(), 0u);
}

}  // namespace
}  // namespace tarnel::crew
