// What X-Plane's datarefs would hold for a given sample: the inverse of the
// simulator link's snapshot building, so recorded or generated SimState
// sequences can be played to the program through the stand-in.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_state.h"

namespace tarnel::standin {

// One dataref as the stand-in's catalogue knows it.
struct XplaneDatarefInfo {
  std::string name;
  std::string value_type;  // float | double | int | int_array | float_array | data
  // Elements of an int_array or float_array, bytes of data; 0 for a scalar.
  std::size_t size = 0;
};

// The 42 datarefs the link reads, with X-Plane's value types and sizes.
const std::vector<XplaneDatarefInfo>& xplane_catalogue();

// Full dataref values by name: numbers, whole arrays (16 engines, 10 doors)
// and base64 byte arrays padded with zero bytes, as X-Plane holds them.
using XplaneValues = std::map<std::string, nlohmann::json, std::less<>>;

// The values for `state` flown in `aircraft`. Doors are left out when the
// sample does not know them; the shared-cockpit datarefs read 0 unless the
// sample has a seat. X-Plane has no slew, so that flag is lost.
XplaneValues xplane_values_from_state(const SimState& state, const SimAircraft& aircraft);

// Standard base64 of the bytes of `text`, padded with zero bytes to `size`.
std::string xplane_bytes(std::string_view text, std::size_t size);

}  // namespace tarnel::standin
