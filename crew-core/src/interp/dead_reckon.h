#pragma once
// Where the holder's aircraft will be a moment after a sample, from its body
// velocities and yaw rate.
#include <cstdint>

#include "crew_core/packet/samples.h"

namespace tarnel::crew {

// The sample moved `span` seconds on, stamped with time `t`. Longitude stays
// in [-180, 180) and latitude on the globe.
PhysicsSample dead_reckon(const PhysicsSample& s, std::uint64_t t, double span);

// The sample between a and b at fraction f: angles (heading, longitude) the
// short way round, on ground from b.
PhysicsSample blend_samples(const PhysicsSample& a, const PhysicsSample& b, double f);

}  // namespace tarnel::crew
