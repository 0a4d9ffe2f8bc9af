#include <gtest/gtest.h>

#include <cmath>

#include "crew_core/common/angles.h"
#include "crew_core/interp/dead_reckon.h"
#include "crew_core/interp/physics_buffer.h"

namespace tarnel::crew {
namespace {

PhysicsSample at(std::uint64_t t, double lat, double lon, double heading = 90, double alt = 5000) {
  PhysicsSample s;
  s.time = t;
  s.latitude = lat;
  s.longitude = lon;
  s.heading = heading;
  s.altitude = alt;
  s.altitude_above_ground = 4000;
  s.ground_velocity = 250;
  return s;
}

// A buffer whose clock offset is zero: samples arrive at their own time.
PhysicsBuffer buffer_of(std::initializer_list<PhysicsSample> samples) {
  PhysicsBuffer b;
  for (const PhysicsSample& s : samples) b.add_sample(s, s.time);
  return b;
}

TEST(crew_interp, InterpolatesOneHundredMillisecondsBehind) {
  PhysicsBuffer b = buffer_of({at(1000, 10, 20), at(1050, 11, 22)});
  EXPECT_FALSE(buffer_of({at(1000, 10, 20)}).interpolate(1200));  // one sample: nothing

  auto exact = b.interpolate(1150);  // render 1050: exactly the newest
  ASSERT_TRUE(exact);
  EXPECT_DOUBLE_EQ(exact->latitude, 11);

  auto half = b.interpolate(1125);  // render 1025
  ASSERT_TRUE(half);
  EXPECT_DOUBLE_EQ(half->latitude, 10.5);
  EXPECT_DOUBLE_EQ(half->longitude, 21);
  EXPECT_EQ(half->time, 1025u);

  auto before = b.interpolate(1050);  // render 950: the oldest as it is
  ASSERT_TRUE(before);
  EXPECT_DOUBLE_EQ(before->latitude, 10);
}

TEST(crew_interp, AnglesTakeTheShortWayRound) {
  PhysicsBuffer heading = buffer_of({at(0, 0, 0, 350), at(100, 0, 0, 10)});
  EXPECT_NEAR(heading.interpolate(150)->heading, 0, 1e-9);

  // Across the antimeridian the aircraft moves a fraction of a degree, not
  // half round the globe.
  PhysicsBuffer lon = buffer_of({at(0, 0, 179.99), at(100, 0, -179.99)});
  const double mid = lon.interpolate(150)->longitude;
  EXPECT_NEAR(std::fabs(mid), 180.0, 1e-9);
  EXPECT_NEAR(lon.interpolate(175)->longitude, -179.995, 1e-9);
}

TEST(crew_interp, LateSamplesAreExtrapolatedAtMostAQuarterSecond) {
  PhysicsSample a = at(0, 0, 0, 0);
  PhysicsSample b = at(100, 0, 0, 0);
  b.velocity_body_z = 328.0839895;  // 100 m/s north
  PhysicsBuffer buf = buffer_of({a, b});
  auto far = buf.interpolate(800);  // render 700: 600 ms past the newest
  ASSERT_TRUE(far);
  EXPECT_EQ(far->time, 350u);
  const double metres = far->latitude / 57.29577951308232 * 6371000.0;
  EXPECT_NEAR(metres, 25.0, 1e-6);
  EXPECT_EQ(buf.interpolate(900)->latitude, far->latitude);  // then frozen
}

TEST(crew_interp, DeadReckoningWrapsLongitudeAndKeepsLatitudeOnTheGlobe) {
  PhysicsSample east = at(0, 0, 179.9999, 90);
  east.velocity_body_z = 1000;
  const PhysicsSample e = dead_reckon(east, 250, 0.25);
  EXPECT_GE(e.longitude, -180.0);
  EXPECT_LT(e.longitude, -179.999);

  PhysicsSample pole = at(0, 89.9999, 0, 0);
  pole.velocity_body_z = 1000;
  EXPECT_LE(dead_reckon(pole, 250, 0.25).latitude, 90.0);
}

TEST(crew_interp, AGapEmptiesTheBufferAndOldSamplesAreIgnored) {
  PhysicsBuffer b = buffer_of({at(0, 1, 1), at(50, 2, 2)});
  b.add_sample(at(40, 9, 9), 40);  // out of order
  EXPECT_EQ(b.size(), 2u);
  b.add_sample(at(1051, 3, 3), 1051);  // 1001 ms after the newest
  EXPECT_TRUE(b.snapped());
  EXPECT_EQ(b.size(), 1u);
  EXPECT_FALSE(b.interpolate(1200));
  EXPECT_FALSE(b.snapped());  // cleared by the interpolation

  PhysicsBuffer full;
  for (std::uint64_t i = 0; i < 9; ++i) full.add_sample(at(i * 50, 0, 0), i * 50);
  EXPECT_EQ(full.size(), PhysicsBuffer::kCapacity);
}

TEST(crew_interp, GroundHoldKeepsTheNewestHeight) {
  struct Case {
    double agl;
    double speed;
    bool held;
  };
  for (const Case c : {Case{40, 4, true}, Case{60, 4, false}, Case{40, 6, false}}) {
    PhysicsSample a = at(0, 0, 0, 0, 1000);
    PhysicsSample b = at(100, 0, 0, 0, 1100);
    PhysicsSample n = at(200, 0, 0, 0, 1200);
    for (PhysicsSample* s : {&a, &b, &n}) {
      s->altitude_above_ground = c.agl;
      s->ground_velocity = c.speed;
    }
    PhysicsBuffer buf = buffer_of({a, b, n});
    const double alt = buf.interpolate(150)->altitude;  // render 50
    EXPECT_DOUBLE_EQ(alt, c.held ? 1200 : 1050) << c.agl << " ft " << c.speed << " kt";
  }
}

TEST(crew_interp, TheHolderClockIsFoundFromArrivals) {
  // The follower's runtime started 7 s before the holder's; arrivals carry
  // 20 to 60 ms of transit.
  PhysicsBuffer b;
  const std::uint64_t offset = 7000;
  const std::uint64_t delays[] = {40, 20, 60, 35, 25, 50};
  for (std::uint64_t i = 0; i < 6; ++i) {
    b.add_sample(at(1000 + i * 50, static_cast<double>(i), 0), 1000 + i * 50 + offset + delays[i]);
  }
  EXPECT_EQ(b.clock().offset(), static_cast<std::int64_t>(offset + 20));
  // Render 100 ms behind the holder's clock as seen here: between samples.
  auto s = b.interpolate(1200 + offset + 20);  // holder time 1200, render 1100
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->latitude, 2.0);
}

}  // namespace
}  // namespace tarnel::crew
