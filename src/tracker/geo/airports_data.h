#pragma once
// The airport table compiled into the program (generated; see
// tools/airports/generate.js).

namespace tarnel::geo {

// One compact JSON array of [code, latitude, longitude] rows, sorted by code.
extern const char kAirportsJson[];

}  // namespace tarnel::geo
