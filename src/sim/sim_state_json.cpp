// Reading the stored form of a sample, and its form as a JSON value.
#include <limits>

#include "base/json.h"
#include "base/json_reader.h"
#include "sim/sim_state.h"

namespace tarnel {
namespace {

// The record name that errors raised while reading a sample carry.
constexpr std::string_view kRecord = "SimState";

// A float key: any JSON number; null (a non-finite value when written) reads
// as NaN so that the record stays readable.
double float_key(const json::ObjectReader& r, std::string_view key) {
  // Fetched as a raw value first, so that null can be told apart from a wrong type before any
  // conversion to double.
  const json::Value v = r.required<json::Value>(key);
  if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
  // Integers pass this test as well, so a stored 5 reads as 5.0, while the text "5" is refused.
  if (!v.is_number())
    throw json::Error(std::string(kRecord), std::string(key), "expected a number");
  return v.get<double>();
}

double float_key_or(const json::ObjectReader& r, std::string_view key, double fallback) {
  // The fallback covers only an absent key. A key that is present with null still reads as NaN,
  // and one with a wrong type still throws.
  if (!r.contains(key)) return fallback;
  return float_key(r, key);
}

// Both seat keys are required once a seat object is present; its errors name SharedSeat until the
// caller adds the outer key.
SharedSeat read_seat(const json::Value& v) {
  json::ObjectReader r(v, "SharedSeat");
  SharedSeat seat;
  seat.guest = r.required<bool>("guest");
  seat.role = r.required<std::uint8_t>("role");
  return seat;
}

}  // namespace

// Looks up each field by key, so the order of the stored keys does not matter. The first bad key
// throws and no partly filled sample is returned. A field added here as required makes older
// stored records without it unreadable, which is why some keys below use a fallback.
SimState read_sim_state(const json::Value& value) {
  json::ObjectReader r(value, kRecord);
  SimState s;
  s.t = float_key(r, "t");
  s.at_ms = r.required<std::int64_t>("atMs");
  s.lat = float_key(r, "lat");
  s.lon = float_key(r, "lon");
  s.alt_ft = float_key(r, "altFt");
  // With the fallback, a record lacking this key gives altitude 0.0, which cannot be told from a
  // real reading of zero.
  s.press_alt_ft = float_key_or(r, "pressAltFt", 0.0);
  s.ind_alt_ft = float_key_or(r, "indAltFt", 0.0);
  s.agl_ft = float_key(r, "aglFt");
  s.heading_true = float_key(r, "headingTrue");
  s.gs_kt = float_key(r, "gsKt");
  s.ias_kt = float_key(r, "iasKt");
  s.vs_fpm = float_key(r, "vsFpm");
  s.on_ground = r.required<bool>("onGround");
  s.parking_brake = r.required<bool>("parkingBrake");
  s.fuel_kg = float_key(r, "fuelKg");
  s.weight_kg = float_key(r, "weightKg");
  s.engine_count = r.required<std::uint8_t>("engineCount");
  s.engines_running = r.required<std::uint8_t>("enginesRunning");
  s.beacon = r.required<bool>("beacon");
  s.landing_lights = r.required<bool>("landingLights");
  s.strobe = r.required<bool>("strobe");
  s.gear_down = r.required<bool>("gearDown");
  s.flaps = float_key(r, "flaps");
  s.pitch_deg = float_key(r, "pitchDeg");
  s.g_force = float_key(r, "gForce");
  s.doors_open = r.optional<bool>("doorsOpen");
  s.paused = r.required<bool>("paused");
  s.slew = r.required<bool>("slew");
  s.pushback = r.required<bool>("pushback");
  s.overspeed = r.required<bool>("overspeed");
  s.stall = r.required<bool>("stall");
  s.crashed = r.required<bool>("crashed");
  s.sim_rate = float_key(r, "simRate");
  s.transponder_on = r.optional_or<bool>("transponderOn", false);
  // The seat is fetched as a raw value so that an absent or null key leaves shared_seat empty, and
  // only a present one is read field by field.
  if (auto seat = r.optional<json::Value>("sharedSeat")) {
    try {
      s.shared_seat = read_seat(*seat);
    } catch (const json::Error& e) {
      // Rethrown under the outer key and record, so the error tells where in the sample the seat
      // failed.
      throw e.nested("sharedSeat", kRecord);
    }
  }
  return s;
}

std::optional<SimState> read_opt_sim_state(const json::Value& value) {
  // Only null means none; a malformed sample still throws from read_sim_state and is not turned
  // into none.
  if (value.is_null()) return std::nullopt;
  return read_sim_state(value);
}

SimState parse_sim_state(std::string_view text) {
  return read_sim_state(json::parse(text));
}

void read_json(const json::Value& value, SimState& out) {
  // The assignment happens after the whole read has succeeded, so a throw leaves the caller's
  // sample unchanged.
  out = read_sim_state(value);
}

void read_json(const json::Value& value, Simulator& out) {
  // Checked before get_ref, which would otherwise throw the library's own type error in place of
  // json::Error.
  if (!value.is_string()) throw json::Error("Simulator", "", "expected \"MSFS\" or \"XPLANE\"");
  const auto sim = parse_simulator(value.get_ref<const std::string&>());
  if (!sim) throw json::Error("Simulator", "", "unknown simulator");
  out = *sim;
}

// A round trip through text costs a parse, but it keeps the two forms alike: a NaN field becomes
// null here too.
json::Value write_json(const SimState& state) {
  // One writer for both forms: the text form is the reference.
  return json::parse(write_sim_state(state));
}

json::Value write_json(Simulator sim) {
  return json::Value(std::string(simulator_name(sim)));
}

}  // namespace tarnel
