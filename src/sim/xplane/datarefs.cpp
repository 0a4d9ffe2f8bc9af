/*
 * Holds the table of X-Plane datarefs the program uses and finds an entry by its numeric key. Each
 * row ties a dataref name to a key, and the same keys index the slots of DatarefValues. Rows for
 * array datarefs also point to a list of element indices, while the others share an empty list.
 * Row order differs from key order, so lookups go through dataref_by_key and a second table built
 * on first use.
 */
#include "sim/xplane/datarefs.h"

#include <cstdlib>

namespace tarnel {
namespace {

// The first eight elements. The rows hold spans that do not own their data, so these arrays must
// live as long as the table does.
constexpr std::array<std::uint64_t, 8> kEngineIndices{0, 1, 2, 3, 4, 5, 6, 7};
constexpr std::array<std::uint64_t, 10> kDoorIndices{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// The empty list shared by rows that name no element indices.
constexpr std::span<const std::uint64_t> kScalar{};

}  // namespace

// Keys must be unique, below kDatarefCount and without gaps, because the lookup table has exactly
// one slot per key. Position is not the key: the fourth row, y_agl, has key 5, while key 3 belongs
// to the pressure altitude in the fifth row. Indexing this array by key would therefore return the
// wrong entry.
const std::array<DatarefSpec, kDatarefCount> DATAREFS{{
    {"sim/flightmodel/position/latitude", 0, true, kScalar},
    {"sim/flightmodel/position/longitude", 1, true, kScalar},
    {"sim/flightmodel/position/elevation", 2, true, kScalar},
    {"sim/flightmodel/position/y_agl", 5, true, kScalar},
    {"sim/flightmodel2/position/pressure_altitude", 3, false, kScalar},
    {"sim/flightmodel/misc/h_ind", 4, false, kScalar},
    {"sim/flightmodel/position/true_psi", 6, true, kScalar},
    {"sim/flightmodel/position/groundspeed", 7, true, kScalar},
    {"sim/flightmodel/position/indicated_airspeed", 8, true, kScalar},
    {"sim/flightmodel/position/vh_ind_fpm", 9, true, kScalar},
    {"sim/flightmodel/failures/onground_any", 10, true, kScalar},
    {"sim/flightmodel/controls/parkbrake", 11, true, kScalar},
    {"sim/flightmodel/weight/m_fuel_total", 12, true, kScalar},
    {"sim/flightmodel/weight/m_total", 13, true, kScalar},
    {"sim/aircraft/engine/acf_num_engines", 14, false, kScalar},
    {"sim/flightmodel/engine/ENGN_running", 15, false, kEngineIndices},
    {"sim/flightmodel/engine/ENGN_N1_", 16, false, kEngineIndices},
    {"sim/cockpit2/switches/beacon_on", 17, false, kScalar},
    {"sim/cockpit2/switches/landing_lights_on", 18, false, kScalar},
    {"sim/cockpit2/switches/strobe_lights_on", 19, false, kScalar},
    {"sim/cockpit2/controls/gear_handle_down", 20, false, kScalar},
    {"sim/cockpit2/controls/flap_handle_request_ratio", 21, false, kScalar},
    {"sim/flightmodel/position/theta", 22, false, kScalar},
    {"sim/flightmodel/forces/g_nrml", 23, false, kScalar},
    {"sim/time/paused", 24, false, kScalar},
    {"sim/time/sim_speed", 25, false, kScalar},
    {"sim/time/ground_speed", 26, false, kScalar},
    {"sim/time/is_in_replay", 27, false, kScalar},
    {"sim/flightmodel2/misc/door_open_ratio", 28, false, kDoorIndices},
    {"sim/flightmodel2/misc/has_crashed", 29, false, kScalar},
    {"sim/aircraft/overflow/pushback_attached", 30, false, kScalar},
    {"sim/flightmodel/failures/over_vne", 31, false, kScalar},
    {"sim/flightmodel/failures/over_vfe", 32, false, kScalar},
    {"sim/flightmodel/failures/over_vle", 33, false, kScalar},
    {"sim/cockpit2/annunciators/stall_warning", 34, false, kScalar},
    {"sim/cockpit2/radios/actuators/transponder_mode", 35, false, kScalar},
    {"CL650/shared_ckpt/is_active", 36, false, kScalar},
    {"CL650/shared_ckpt/is_guest", 37, false, kScalar},
    {"CL650/shared_ckpt/my_role", 38, false, kScalar},
    {"sim/aircraft/view/acf_ICAO", 39, false, kScalar},
    {"sim/aircraft/view/acf_tailnum", 40, false, kScalar},
    {"sim/aircraft/view/acf_ui_name", 41, false, kScalar},
}};

const DatarefSpec& dataref_by_key(std::uint8_t key) {
  // Built once, on the first call, with thread-safe initialization. It stores pointers into
  // DATAREFS, which stay valid because that array is never moved or resized. A key missing from
  // the rows would leave a null pointer here.
  static const auto by_key = [] {
    std::array<const DatarefSpec*, kDatarefCount> table{};
    for (const auto& spec : DATAREFS) table[spec.key] = &spec;
    return table;
  }();
  // An unknown key ends the process, unlike in DatarefValues, where it is ignored or reads as
  // absent. Callers must pass a key from the table, not an unchecked number.
  if (key >= kDatarefCount) std::abort();
  return *by_key[key];
}

}  // namespace tarnel
