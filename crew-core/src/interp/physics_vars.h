#pragma once
// The simulator variables of the holder's position and motion.
#include <array>
#include <cstddef>
#include <string_view>

#include "crew_core/engine/sim_interface.h"
#include "crew_core/packet/samples.h"

namespace tarnel::crew {

struct PhysicsVar {
  std::string_view name;
  std::string_view units;
};

// In reading order; the first 12 are written back on a follower.
inline constexpr std::size_t kPhysicsVarCount = 15;
inline constexpr std::size_t kWrittenPhysicsVarCount = 12;
extern const std::array<PhysicsVar, kPhysicsVarCount> kPhysicsVars;

// Positions in kPhysicsVars.
enum PhysicsSlot : std::size_t {
  kLatitude = 0,
  kLongitude = 1,
  kAltitude = 2,
  kOnGround = 12,
  kAltitudeAboveGround = 13,
  kGroundVelocity = 14,
};

// The sample from the 15 values in reading order.
PhysicsSample sample_from_values(const std::array<double, kPhysicsVarCount>& values);

// Writes the 12 position, attitude and velocity variables; a single failed
// write does not stop the others.
void write_physics(SimInterface& sim, const PhysicsSample& sample);

}  // namespace tarnel::crew
