/*
 * Estimates an aircraft state between or beyond received samples. dead_reckon moves one sample
 * forward along its own velocities over a spherical earth, and blend_samples mixes two samples by
 * a fraction. Both start from a copy, so fields they do not assign keep the first sample's values.
 */
#include "crew_core/interp/dead_reckon.h"

#include <algorithm>
#include <cmath>

#include "crew_core/common/angles.h"

namespace tarnel::crew {

namespace {
constexpr double kFeetPerMetre = 3.280839895;
constexpr double kEarthRadiusM = 6371000.0;
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kMinCosLatitude = 1e-6;

double lerp(double a, double b, double f) {
  return a + (b - a) * f;
}
}  // namespace

// The motion comes from span alone, in seconds; t is only stamped on the result, so the caller
// keeps the two consistent.
PhysicsSample dead_reckon(const PhysicsSample& s, std::uint64_t t, double span) {
  PhysicsSample r = s;
  const double h = s.heading * kRadPerDeg;
  const double vx = s.velocity_body_x;
  const double vz = s.velocity_body_z;
  // Turns body axes into compass axes. At heading 90 a forward speed of 100 gives north 0 and east
  // 100.
  const double north = vz * std::cos(h) - vx * std::sin(h);
  const double east = vz * std::sin(h) + vx * std::cos(h);
  r.latitude =
      clamp_latitude(s.latitude + north / kFeetPerMetre * span / kEarthRadiusM * kDegPerRad);
  // The floor keeps the longitude step from dividing by zero at a pole.
  const double cos_lat = std::max(std::cos(s.latitude * kRadPerDeg), kMinCosLatitude);
  r.longitude = normalize_longitude(s.longitude + east / kFeetPerMetre * span /
                                                      (cos_lat * kEarthRadiusM) * kDegPerRad);
  r.altitude = s.altitude + s.velocity_body_y * span;
  r.heading = wrap360(s.heading + s.rotation_body_y * kDegPerRad * span);
  r.time = t;
  return r;
}

// The time stays that of a, whatever f is.
PhysicsSample blend_samples(const PhysicsSample& a, const PhysicsSample& b, double f) {
  PhysicsSample r = a;
  r.latitude = clamp_latitude(lerp(a.latitude, b.latitude, f));
  // Wrapping the difference takes the short way round: from 179 to -179 it is 2 degrees, not -358.
  // Heading does the same.
  r.longitude = normalize_longitude(a.longitude + wrap180(b.longitude - a.longitude) * f);
  r.altitude = lerp(a.altitude, b.altitude, f);
  r.pitch = lerp(a.pitch, b.pitch, f);
  r.bank = lerp(a.bank, b.bank, f);
  r.heading = wrap360(a.heading + wrap180(b.heading - a.heading) * f);
  r.velocity_body_x = lerp(a.velocity_body_x, b.velocity_body_x, f);
  r.velocity_body_y = lerp(a.velocity_body_y, b.velocity_body_y, f);
  r.velocity_body_z = lerp(a.velocity_body_z, b.velocity_body_z, f);
  r.rotation_body_x = lerp(a.rotation_body_x, b.rotation_body_x, f);
  r.rotation_body_y = lerp(a.rotation_body_y, b.rotation_body_y, f);
  r.rotation_body_z = lerp(a.rotation_body_z, b.rotation_body_z, f);
  r.altitude_above_ground = lerp(a.altitude_above_ground, b.altitude_above_ground, f);
  r.ground_velocity = lerp(a.ground_velocity, b.ground_velocity, f);
  // A flag cannot be mixed, so the later argument decides even at f = 0.
  r.on_ground = b.on_ground;
  return r;
}

}  // namespace tarnel::crew
