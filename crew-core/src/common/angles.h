#pragma once
// Differences and positions on the circle, in degrees.
#include <cmath>

namespace tarnel::crew {

// x mod 360, made non-negative: [0, 360).
inline double wrap360(double x) noexcept {
  double r = std::fmod(x, 360.0);
  if (r < 0) r += 360.0;
  return r >= 360.0 ? 0.0 : r;
}

// The signed difference d taken the short way round: [-180, 180).
inline double wrap180(double d) noexcept {
  double r = std::fmod(d + 180.0, 360.0);
  if (r < 0) r += 360.0;
  return r - 180.0;
}

// A longitude brought into [-180, 180).
inline double normalize_longitude(double lon) noexcept {
  return wrap180(lon);
}

// A latitude kept on the globe.
inline double clamp_latitude(double lat) noexcept {
  return lat < -90.0 ? -90.0 : (lat > 90.0 ? 90.0 : lat);
}

}  // namespace tarnel::crew
