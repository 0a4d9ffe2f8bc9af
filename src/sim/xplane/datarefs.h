#pragma once
// The fixed table of X-Plane datarefs the link subscribes to. The web API
// addresses datarefs by ids that are valid for one X-Plane session only, so
// every connection turns these names into ids afresh.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnel {

struct DatarefSpec {
  std::string_view name;  // exactly as the web API knows it
  std::uint8_t key;       // slot in DatarefValues; follows the SimState field order
  bool required;          // the connection cannot work without it
  std::span<const std::uint64_t> indices;  // array elements to subscribe; empty for scalars
};

inline constexpr std::size_t kDatarefCount = 42;

// Keys that the snapshot builder reads by name.
namespace dref {
inline constexpr std::uint8_t kLat = 0, kLon = 1, kElevation = 2, kPressureAlt = 3, kIndAlt = 4,
                              kYAgl = 5, kTruePsi = 6, kGroundspeed = 7, kIas = 8, kVsFpm = 9,
                              kOnGround = 10, kParkBrake = 11, kFuel = 12, kWeight = 13,
                              kNumEngines = 14, kEngRunning = 15, kEngN1 = 16, kBeacon = 17,
                              kLandingLights = 18, kStrobe = 19, kGearDown = 20, kFlaps = 21,
                              kTheta = 22, kGNrml = 23, kPaused = 24, kSimSpeed = 25,
                              kGroundSpeedMult = 26, kReplay = 27, kDoors = 28, kCrashed = 29,
                              kPushback = 30, kOverVne = 31, kOverVfe = 32, kOverVle = 33,
                              kStall = 34, kTransponder = 35, kSharedActive = 36, kSharedGuest = 37,
                              kSharedRole = 38, kAcfIcao = 39, kAcfTail = 40, kAcfTitle = 41;
}  // namespace dref

// In lookup and subscription order.
extern const std::array<DatarefSpec, kDatarefCount> DATAREFS;

// The entry whose key is `key` (every key 0..41 occurs once).
const DatarefSpec& dataref_by_key(std::uint8_t key);

}  // namespace tarnel
