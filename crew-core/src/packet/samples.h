#pragma once
// The measured records that packets carry: the holder's position and motion,
// the simulator clock and the weather.
#include <cstdint>

namespace tarnel::crew {

// One reading of the holder's aircraft. Times are milliseconds of the holder's
// crew clock.
struct PhysicsSample {
  std::uint64_t time = 0;
  double latitude = 0;         // degrees
  double longitude = 0;        // degrees
  double altitude = 0;         // feet
  double pitch = 0;            // degrees
  double bank = 0;             // degrees
  double heading = 0;          // true, degrees
  double velocity_body_x = 0;  // feet per second
  double velocity_body_y = 0;  // feet per second
  double velocity_body_z = 0;  // feet per second
  double rotation_body_x = 0;  // radians per second
  double rotation_body_y = 0;  // radians per second
  double rotation_body_z = 0;  // radians per second
  bool on_ground = false;
  double altitude_above_ground = 0;  // feet
  double ground_velocity = 0;        // knots
};

// The simulator's clock in UTC.
struct ZuluTime {
  std::uint16_t year = 0;
  std::uint16_t day_of_year = 0;
  std::uint32_t seconds_of_day = 0;
};

struct WeatherSample {
  std::uint64_t time = 0;     // milliseconds
  double wind_velocity = 0;   // knots
  double wind_direction = 0;  // degrees
  double temperature = 0;     // degrees Celsius
  double pressure = 0;        // millibars
  double visibility = 0;      // metres
  std::uint8_t precipitation = 0;
};

}  // namespace tarnel::crew
