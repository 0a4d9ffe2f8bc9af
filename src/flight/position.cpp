/*
 * Turns simulator samples into position reports and converts those to and from compact JSON text.
 * make_position rounds and bounds the raw values, write_position puts them out under eleven keys,
 * and read_position takes such text back. The key names stand in both the writer and the reader
 * and have to change together.
 */
#include "flight/position.h"

#include <algorithm>

#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/saturate.h"
#include "flight/record_reading.h"
#include "tracker/tracker_json.h"

namespace tarnel {

// Rounding comes before the remainder, so 359.6 becomes 360 and then 0, never 360. The remainder
// keeps the sign: -10.4 rounds to -10, stays -10 and becomes 350.
std::int64_t heading_0_359(double heading) {
  std::int64_t h = saturate_round<std::int64_t>(heading) % 360;
  return h < 0 ? h + 360 : h;
}

Position make_position(const SimState& s, Phase phase) {
  // For quantities that cannot be below zero: a reading of -0.6 rounds to -1 and is reported as 0.
  auto non_negative = [](double v) {
    return std::max<std::int64_t>(saturate_round<std::int64_t>(v), 0);
  };
  Position p;
  p.at = ms_to_rfc3339(s.at_ms);
  p.lat = std::clamp(s.lat, -90.0, 90.0);
  p.lon = std::clamp(s.lon, -180.0, 180.0);
  // Altitude, height above ground and vertical speed keep their sign, as negative values are
  // meaningful for them.
  p.altitude_ft = saturate_round<std::int64_t>(s.ind_alt_ft);
  p.agl = saturate_round<std::int64_t>(s.agl_ft);
  p.heading_deg = heading_0_359(s.heading_true);
  p.ground_speed_kt = non_negative(s.gs_kt);
  p.ias_kt = non_negative(s.ias_kt);
  p.vertical_fpm = saturate_round<std::int64_t>(s.vs_fpm);
  p.fuel_kg = non_negative(s.fuel_kg);
  p.phase = phase;
  return p;
}

std::string write_position(const Position& p) {
  using namespace json_text;
  std::string out;
  out.reserve(128);
  out += '{';
  append_key(out, "at", true);
  append_string(out, p.at);
  append_key(out, "lat");
  append_double(out, p.lat);
  append_key(out, "lon");
  append_double(out, p.lon);
  append_key(out, "altitudeFt");
  append_int(out, p.altitude_ft);
  append_key(out, "agl");
  append_int(out, p.agl);
  append_key(out, "headingDeg");
  append_int(out, p.heading_deg);
  append_key(out, "groundSpeedKt");
  append_int(out, p.ground_speed_kt);
  append_key(out, "iasKt");
  append_int(out, p.ias_kt);
  append_key(out, "verticalFpm");
  append_int(out, p.vertical_fpm);
  append_key(out, "fuelKg");
  append_int(out, p.fuel_kg);
  append_key(out, "phase");
  append_string(out, phase_name(p.phase));
  out += '}';
  return out;
}

Position read_position(std::string_view text) {
  const json::Value doc = json::parse(text);
  // The key order matters for the array form, where values are matched by place alone. Ranges are
  // not applied again here: they are make_position's work.
  const json::Value v = record_object(doc,
                                      {"at", "lat", "lon", "altitudeFt", "agl", "headingDeg",
                                       "groundSpeedKt", "iasKt", "verticalFpm", "fuelKg", "phase"},
                                      "Position");
  json::ObjectReader r(v, "Position");
  Position p;
  p.at = r.required<std::string>("at");
  p.lat = r.required<double>("lat");
  p.lon = r.required<double>("lon");
  p.altitude_ft = r.required<std::int64_t>("altitudeFt");
  p.agl = r.required<std::int64_t>("agl");
  p.heading_deg = r.required<std::int64_t>("headingDeg");
  p.ground_speed_kt = r.required<std::int64_t>("groundSpeedKt");
  p.ias_kt = r.required<std::int64_t>("iasKt");
  p.vertical_fpm = r.required<std::int64_t>("verticalFpm");
  p.fuel_kg = r.required<std::int64_t>("fuelKg");
  p.phase = r.required<Phase>("phase");
  return p;
}

}  // namespace tarnel
