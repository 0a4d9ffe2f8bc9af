/*
 * Maps between the simulator's flat list of variables and a PhysicsSample. One table fixes the
 * order for both directions: values read in that order become a sample, and the leading part of a
 * sample is written back under the same names and units.
 */
#include "crew_core/interp/physics_vars.h"

#include <cmath>

namespace tarnel::crew {

// The order is a contract with PhysicsSlot, sample_from_values and write_physics. Moving an entry
// means changing all three, and the written variables must stay in front.
const std::array<PhysicsVar, kPhysicsVarCount> kPhysicsVars{{
    {"A:PLANE LATITUDE", "degrees"},
    {"A:PLANE LONGITUDE", "degrees"},
    {"A:PLANE ALTITUDE", "feet"},
    {"A:PLANE PITCH DEGREES", "degrees"},
    {"A:PLANE BANK DEGREES", "degrees"},
    {"A:PLANE HEADING DEGREES TRUE", "degrees"},
    {"A:VELOCITY BODY X", "feet per second"},
    {"A:VELOCITY BODY Y", "feet per second"},
    {"A:VELOCITY BODY Z", "feet per second"},
    {"A:ROTATION VELOCITY BODY X", "radians per second"},
    {"A:ROTATION VELOCITY BODY Y", "radians per second"},
    {"A:ROTATION VELOCITY BODY Z", "radians per second"},
    {"A:SIM ON GROUND", "bool"},
    {"A:PLANE ALT ABOVE GROUND", "feet"},
    {"A:GROUND VELOCITY", "knots"},
}};

// The sample's time is not among the values, so it is not set here.
PhysicsSample sample_from_values(const std::array<double, kPhysicsVarCount>& v) {
  PhysicsSample s;
  s.latitude = v[0];
  s.longitude = v[1];
  s.altitude = v[2];
  s.pitch = v[3];
  s.bank = v[4];
  s.heading = v[5];
  s.velocity_body_x = v[6];
  s.velocity_body_y = v[7];
  s.velocity_body_z = v[8];
  s.rotation_body_x = v[9];
  s.rotation_body_y = v[10];
  s.rotation_body_z = v[11];
  // NaN counts as on the ground, like any value other than 0.
  s.on_ground = v[kOnGround] != 0.0;
  s.altitude_above_ground = v[kAltitudeAboveGround];
  s.ground_velocity = v[kGroundVelocity];
  return s;
}

void write_physics(SimInterface& sim, const PhysicsSample& s) {
  // Values pair with table entries by position alone; a swapped pair would compile and write to
  // the wrong variable.
  const std::array<double, kWrittenPhysicsVarCount> values{
      s.latitude,        s.longitude,       s.altitude,        s.pitch,           s.bank,
      s.heading,         s.velocity_body_x, s.velocity_body_y, s.velocity_body_z, s.rotation_body_x,
      s.rotation_body_y, s.rotation_body_z};
  for (std::size_t i = 0; i < kWrittenPhysicsVarCount; ++i) {
    (void)sim.write(kPhysicsVars[i].name, kPhysicsVars[i].units, values[i]);
  }
}

}  // namespace tarnel::crew
