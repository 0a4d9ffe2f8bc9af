/*
 * Writes a sample as compact JSON by appending straight to a string, without building a JSON value
 * first. write_sim_state and append_opt_sim_state both go through append_sim_state, so a stored
 * sample has one text form wherever it is embedded. The simulator kind is converted to and from
 * its fixed name here too. The keys are literals and the values are numbers, booleans, null or the
 * seat object, so nothing needs escaping.
 */
#include "sim/sim_state.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json_text.h"

namespace tarnel {
namespace {

using json_text::append_bool;
using json_text::append_double;

// Taking unsigned widens the std::uint8_t counts and the seat role before std::to_string, so 2 is
// written as the digit 2 and not as a character code.
void append_uint(std::string& out, unsigned v) {
  out += std::to_string(v);
}

}  // namespace

std::string_view simulator_name(Simulator sim) noexcept {
  // Any value other than Msfs is named "XPLANE", so the function has an answer for every input.
  return sim == Simulator::Msfs ? "MSFS" : "XPLANE";
}

std::optional<Simulator> parse_simulator(std::string_view text) noexcept {
  // The comparison is exact and case-sensitive: "msfs" or a name with a trailing space gives none.
  if (text == "MSFS") return Simulator::Msfs;
  if (text == "XPLANE") return Simulator::Xplane;
  return std::nullopt;
}

// Appends without clearing, so the caller's earlier text stays in front. Each key literal after
// the first carries its own leading comma; a key added or moved must keep that pattern. The key
// spellings must also match those in read_sim_state, which looks them up by name.
void append_sim_state(std::string& out, const SimState& s) {
  out += "{\"t\":";
  append_double(out, s.t);
  out += ",\"atMs\":";
  // An integer, so it is written without the fraction that the float fields get.
  out += std::to_string(s.at_ms);
  out += ",\"lat\":";
  append_double(out, s.lat);
  out += ",\"lon\":";
  append_double(out, s.lon);
  out += ",\"altFt\":";
  append_double(out, s.alt_ft);
  out += ",\"pressAltFt\":";
  append_double(out, s.press_alt_ft);
  out += ",\"indAltFt\":";
  append_double(out, s.ind_alt_ft);
  out += ",\"aglFt\":";
  append_double(out, s.agl_ft);
  out += ",\"headingTrue\":";
  append_double(out, s.heading_true);
  out += ",\"gsKt\":";
  append_double(out, s.gs_kt);
  out += ",\"iasKt\":";
  append_double(out, s.ias_kt);
  out += ",\"vsFpm\":";
  append_double(out, s.vs_fpm);
  out += ",\"onGround\":";
  append_bool(out, s.on_ground);
  out += ",\"parkingBrake\":";
  append_bool(out, s.parking_brake);
  out += ",\"fuelKg\":";
  append_double(out, s.fuel_kg);
  out += ",\"weightKg\":";
  append_double(out, s.weight_kg);
  out += ",\"engineCount\":";
  append_uint(out, s.engine_count);
  out += ",\"enginesRunning\":";
  append_uint(out, s.engines_running);
  out += ",\"beacon\":";
  append_bool(out, s.beacon);
  out += ",\"landingLights\":";
  append_bool(out, s.landing_lights);
  out += ",\"strobe\":";
  append_bool(out, s.strobe);
  out += ",\"gearDown\":";
  append_bool(out, s.gear_down);
  out += ",\"flaps\":";
  append_double(out, s.flaps);
  out += ",\"pitchDeg\":";
  append_double(out, s.pitch_deg);
  out += ",\"gForce\":";
  append_double(out, s.g_force);
  out += ",\"doorsOpen\":";
  // Three outcomes are kept apart: true, false, and null when the simulator did not tell. Writing
  // false for none would claim that the doors are shut.
  if (s.doors_open) {
    append_bool(out, *s.doors_open);
  } else {
    out += "null";
  }
  out += ",\"paused\":";
  append_bool(out, s.paused);
  out += ",\"slew\":";
  append_bool(out, s.slew);
  out += ",\"pushback\":";
  append_bool(out, s.pushback);
  out += ",\"overspeed\":";
  append_bool(out, s.overspeed);
  out += ",\"stall\":";
  append_bool(out, s.stall);
  out += ",\"crashed\":";
  append_bool(out, s.crashed);
  out += ",\"simRate\":";
  append_double(out, s.sim_rate);
  out += ",\"transponderOn\":";
  append_bool(out, s.transponder_on);
  out += ",\"sharedSeat\":";
  if (s.shared_seat) {
    out += "{\"guest\":";
    append_bool(out, s.shared_seat->guest);
    out += ",\"role\":";
    append_uint(out, s.shared_seat->role);
    out += '}';
  } else {
    out += "null";
  }
  out += '}';
}

std::string write_sim_state(const SimState& state) {
  std::string out;
  // Reserving up front spares repeated regrowth during the many small appends; a longer text still
  // fits because the string can grow.
  out.reserve(640);
  append_sim_state(out, state);
  return out;
}

void append_opt_sim_state(std::string& out, const std::optional<SimState>& state) {
  if (state) {
    append_sim_state(out, *state);
  } else {
    out += "null";
  }
}

}  // namespace tarnel
