/*
 * Turns one flight sample and an aircraft description into a map of values keyed by dataref name,
 * and lists the same names with their types and array sizes. The two halves are tied only by the
 * spelling of those names and by the sizes 16, 10, 40 and 260, so a change to one must be made in
 * the other. Numbers go in as plain JSON numbers or arrays, after unit conversion where the
 * sample's unit differs, while texts are zero-padded and base64-encoded. Apart from the catalogue,
 * built once, no state is kept between calls.
 */
#include "xplane/xplane_values.h"

#include <algorithm>
#include <cmath>

namespace tarnel::standin {
namespace {

// Samples hold feet and knots, so both factors are divisors: 3280.84 ft / 3.28084 gives 1000 m,
// and 100 kt / 1.943844 gives about 51.4 m/s.
constexpr double kFeetPerMetre = 3.28084;
constexpr double kKnotsPerMetrePerSecond = 1.943844;

// Standard base64 with '=' padding. The single byte "B" (66) becomes "Qg==": its top six bits give
// 16, 'Q', and its low two bits, shifted up, give 32, 'g'. Empty input gives an empty string.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or above would otherwise widen to a
    // negative number and its sign bits would overwrite the neighbouring bytes.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One or two bytes can remain here; the second is read only when it exists.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Gives an int because these datarefs are numbers: a bool would appear in JSON as true or false.
int flag(bool b) {
  return b ? 1 : 0;
}

}  // namespace

// The third field counts elements for arrays and bytes for "data"; scalars leave it out. The list
// is built on the first call, and the returned reference stays valid for later callers.
const std::vector<XplaneDatarefInfo>& xplane_catalogue() {
  static const std::vector<XplaneDatarefInfo> catalogue{
      {"sim/flightmodel/position/latitude", "double"},
      {"sim/flightmodel/position/longitude", "double"},
      {"sim/flightmodel/position/elevation", "double"},
      {"sim/flightmodel/position/y_agl", "float"},
      {"sim/flightmodel2/position/pressure_altitude", "double"},
      {"sim/flightmodel/misc/h_ind", "float"},
      {"sim/flightmodel/position/true_psi", "float"},
      {"sim/flightmodel/position/groundspeed", "float"},
      {"sim/flightmodel/position/indicated_airspeed", "float"},
      {"sim/flightmodel/position/vh_ind_fpm", "float"},
      {"sim/flightmodel/failures/onground_any", "int"},
      {"sim/flightmodel/controls/parkbrake", "float"},
      {"sim/flightmodel/weight/m_fuel_total", "float"},
      {"sim/flightmodel/weight/m_total", "float"},
      {"sim/aircraft/engine/acf_num_engines", "int"},
      {"sim/flightmodel/engine/ENGN_running", "int_array", 16},
      {"sim/flightmodel/engine/ENGN_N1_", "float_array", 16},
      {"sim/cockpit2/switches/beacon_on", "int"},
      {"sim/cockpit2/switches/landing_lights_on", "int"},
      {"sim/cockpit2/switches/strobe_lights_on", "int"},
      {"sim/cockpit2/controls/gear_handle_down", "int"},
      {"sim/cockpit2/controls/flap_handle_request_ratio", "float"},
      {"sim/flightmodel/position/theta", "float"},
      {"sim/flightmodel/forces/g_nrml", "float"},
      {"sim/time/paused", "int"},
      {"sim/time/sim_speed", "int"},
      {"sim/time/ground_speed", "int"},
      {"sim/time/is_in_replay", "int"},
      {"sim/flightmodel2/misc/door_open_ratio", "float_array", 10},
      {"sim/flightmodel2/misc/has_crashed", "int"},
      {"sim/aircraft/overflow/pushback_attached", "int"},
      {"sim/flightmodel/failures/over_vne", "int"},
      {"sim/flightmodel/failures/over_vfe", "int"},
      {"sim/flightmodel/failures/over_vle", "int"},
      {"sim/cockpit2/annunciators/stall_warning", "int"},
      {"sim/cockpit2/radios/actuators/transponder_mode", "int"},
      {"CL650/shared_ckpt/is_active", "int"},
      {"CL650/shared_ckpt/is_guest", "int"},
      {"CL650/shared_ckpt/my_role", "int"},
      {"sim/aircraft/view/acf_ICAO", "data", 40},
      {"sim/aircraft/view/acf_tailnum", "data", 40},
      {"sim/aircraft/view/acf_ui_name", "data", 260},
  };
  return catalogue;
}

// Pads before encoding, so the zeros are part of the encoded value and each text that fits gives
// the same length: 40 bytes always make 56 characters. Longer text is encoded whole, not cut.
std::string xplane_bytes(std::string_view text, std::size_t size) {
  std::string bytes(text);
  if (bytes.size() < size) bytes.resize(size, '\0');
  return base64(bytes);
}

XplaneValues xplane_values_from_state(const SimState& s, const SimAircraft& aircraft) {
  XplaneValues v;
  v["sim/flightmodel/position/latitude"] = s.lat;
  v["sim/flightmodel/position/longitude"] = s.lon;
  v["sim/flightmodel/position/elevation"] = s.alt_ft / kFeetPerMetre;
  v["sim/flightmodel/position/y_agl"] = s.agl_ft / kFeetPerMetre;
  // Both of these altitudes stay in feet, unlike the elevation and height above ground, which are
  // in metres.
  v["sim/flightmodel2/position/pressure_altitude"] = s.press_alt_ft;
  v["sim/flightmodel/misc/h_ind"] = s.ind_alt_ft;
  // X-Plane's true heading runs 0..360 but may sit just below 0 after a turn.
  v["sim/flightmodel/position/true_psi"] = s.heading_true;
  v["sim/flightmodel/position/groundspeed"] = s.gs_kt / kKnotsPerMetrePerSecond;
  v["sim/flightmodel/position/indicated_airspeed"] = s.ias_kt;
  v["sim/flightmodel/position/vh_ind_fpm"] = s.vs_fpm;
  v["sim/flightmodel/failures/onground_any"] = flag(s.on_ground);
  v["sim/flightmodel/controls/parkbrake"] = s.parking_brake ? 1.0 : 0.0;
  v["sim/flightmodel/weight/m_fuel_total"] = s.fuel_kg;
  v["sim/flightmodel/weight/m_total"] = s.weight_kg;
  v["sim/aircraft/engine/acf_num_engines"] = s.engine_count;
  auto running = nlohmann::json::array();
  auto n1 = nlohmann::json::array();
  for (unsigned i = 0; i < 16; ++i) {
    // Both limits apply: with engines_running 3 and engine_count 2, only elements 0 and 1 are on,
    // with N1 values of 21.5 and 21.6.
    const bool on = i < s.engines_running && i < s.engine_count;
    running.push_back(flag(on));
    n1.push_back(on ? 21.5 + i * 0.1 : 0.0);
  }
  v["sim/flightmodel/engine/ENGN_running"] = std::move(running);
  v["sim/flightmodel/engine/ENGN_N1_"] = std::move(n1);
  v["sim/cockpit2/switches/beacon_on"] = flag(s.beacon);
  v["sim/cockpit2/switches/landing_lights_on"] = flag(s.landing_lights);
  v["sim/cockpit2/switches/strobe_lights_on"] = flag(s.strobe);
  v["sim/cockpit2/controls/gear_handle_down"] = flag(s.gear_down);
  v["sim/cockpit2/controls/flap_handle_request_ratio"] = s.flaps;
  v["sim/flightmodel/position/theta"] = s.pitch_deg;
  v["sim/flightmodel/forces/g_nrml"] = s.g_force;
  v["sim/time/paused"] = flag(s.paused);
  // X-Plane runs 1x, 2x, 4x... through sim_speed; ground_speed stays 1.
  v["sim/time/sim_speed"] = s.paused ? 1.0 : s.sim_rate;
  v["sim/time/ground_speed"] = 1;
  v["sim/time/is_in_replay"] = 0;
  // An unknown door state leaves the key out, so set_values keeps the value already held. A known
  // "closed" is different: it writes ten zeros. Open doors set element 0 alone.
  if (s.doors_open) {
    auto doors = nlohmann::json::array();
    for (unsigned i = 0; i < 10; ++i) doors.push_back(i == 0 && *s.doors_open ? 1.0 : 0.0);
    v["sim/flightmodel2/misc/door_open_ratio"] = std::move(doors);
  }
  v["sim/flightmodel2/misc/has_crashed"] = flag(s.crashed);
  v["sim/aircraft/overflow/pushback_attached"] = flag(s.pushback);
  v["sim/flightmodel/failures/over_vne"] = flag(s.overspeed);
  v["sim/flightmodel/failures/over_vfe"] = 0;
  v["sim/flightmodel/failures/over_vle"] = 0;
  v["sim/cockpit2/annunciators/stall_warning"] = flag(s.stall);
  v["sim/cockpit2/radios/actuators/transponder_mode"] = s.transponder_on ? 2 : 1;
  // Without a shared seat all three values are 0; the tests on shared_seat below also keep an
  // empty optional from being dereferenced.
  v["CL650/shared_ckpt/is_active"] = flag(s.shared_seat.has_value());
  v["CL650/shared_ckpt/is_guest"] = flag(s.shared_seat && s.shared_seat->guest);
  v["CL650/shared_ckpt/my_role"] = s.shared_seat ? s.shared_seat->role : 0;
  v["sim/aircraft/view/acf_ICAO"] = xplane_bytes(aircraft.icao, 40);
  v["sim/aircraft/view/acf_tailnum"] = xplane_bytes(aircraft.tail, 40);
  v["sim/aircraft/view/acf_ui_name"] = xplane_bytes(aircraft.title, 260);
  return v;
}

}  // namespace tarnel::standin
