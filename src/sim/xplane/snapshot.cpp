/*
 * Builds a SimState from the values held at the moment and sends it, preceded by the aircraft
 * identity when that has changed. publish_sample is the entry: without a position it does nothing;
 * otherwise it compares the raw identity texts with those kept in SentAircraft, decodes them on a
 * difference, and then sends what snapshot_from_values returns. The snapshot reads its values
 * through num, flag and NumberList, which accept a key without a value, so a partly filled value
 * map still gives a complete sample.
 */
#include "sim/xplane/snapshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "base/saturate.h"
#include "sim/xplane/dataref_read.h"

namespace tarnel {
namespace {

using JsonValue = nlohmann::json;

double num(const DatarefValues& v, std::uint8_t key) {
  return dataref_number(v.get(key));
}
bool flag(const DatarefValues& v, std::uint8_t key) {
  return dataref_flag(v.get(key));
}

// Element i of a list value as dataref_numbers would give it, without building the list.
struct NumberList {
  // Borrowed from the DatarefValues, and null when the key has no value. at() does not check for
  // that or for the range, so compare the index with size() first.
  const JsonValue* value;
  std::size_t size() const {
    if (value == nullptr) return 0;
    if (value->is_number()) return 1;
    return value->is_array() ? value->size() : 0;
  }
  double at(std::size_t i) const {
    const JsonValue& element = value->is_array() ? (*value)[i] : *value;
    return element.is_number() ? element.get<double>() : 0.0;
  }
};

// An engine counts as running when its running value is at least 0.5 and its N1, if there is one,
// is above 5. With 2 engines, running [1, 1] and N1 [60, 3] give 1 running.
void engine_rule(const DatarefValues& v, SimState& s) {
  unsigned n = saturate_cast<std::uint8_t>(std::clamp(num(v, dref::kNumEngines), 0.0, 8.0));
  const NumberList running{v.get(dref::kEngRunning)};
  const NumberList n1{v.get(dref::kEngN1)};
  // Without an engine count the length of the running list stands in, capped at 2: a list of 8
  // gives 2 engines.
  if (n == 0) n = static_cast<unsigned>(std::min<std::size_t>(running.size(), 2));
  unsigned count = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (i >= running.size() || running.at(i) < 0.5) continue;
    if (i < n1.size() && !(n1.at(i) > 5.0)) continue;
    ++count;
  }
  s.engine_count = static_cast<std::uint8_t>(n);
  s.engines_running = static_cast<std::uint8_t>(count);
}

}  // namespace

SimState snapshot_from_values(const DatarefValues& v, std::int64_t wall_ms, double mono_secs) {
  SimState s{};
  s.t = finite_or_zero(mono_secs);
  s.at_ms = wall_ms;
  s.lat = finite_or_zero(num(v, dref::kLat));
  s.lon = finite_or_zero(num(v, dref::kLon));
  const double elevation_ft = finite_or_zero(num(v, dref::kElevation) * kFeetPerMetre);
  s.alt_ft = elevation_ft;
  // Pressure and indicated altitude fall back to the elevation in feet, since 0 would look like a
  // real reading at sea level.
  s.press_alt_ft =
      v.has(dref::kPressureAlt) ? finite_or_zero(num(v, dref::kPressureAlt)) : elevation_ft;
  s.ind_alt_ft = v.has(dref::kIndAlt) ? finite_or_zero(num(v, dref::kIndAlt)) : elevation_ft;
  s.agl_ft = finite_or_zero(num(v, dref::kYAgl) * kFeetPerMetre);
  // fmod keeps the sign of its input: -10 stays -10 and becomes 350 below, while 725 gives 5 at
  // once.
  double heading = std::fmod(num(v, dref::kTruePsi), 360.0);
  if (heading < 0) heading += 360.0;
  s.heading_true = finite_or_zero(heading);
  s.gs_kt = finite_or_zero(num(v, dref::kGroundspeed) * kKnotsPerMetrePerSecond);
  s.ias_kt = finite_or_zero(num(v, dref::kIas));
  s.vs_fpm = finite_or_zero(num(v, dref::kVsFpm));
  s.on_ground = flag(v, dref::kOnGround);
  s.parking_brake = flag(v, dref::kParkBrake);
  s.fuel_kg = finite_or_zero(num(v, dref::kFuel));
  s.weight_kg = finite_or_zero(num(v, dref::kWeight));
  engine_rule(v, s);
  s.beacon = flag(v, dref::kBeacon);
  s.landing_lights = flag(v, dref::kLandingLights);
  s.strobe = flag(v, dref::kStrobe);
  s.gear_down = flag(v, dref::kGearDown);
  s.flaps = std::clamp(finite_or_zero(num(v, dref::kFlaps)), 0.0, 1.0);
  s.pitch_deg = finite_or_zero(num(v, dref::kTheta));
  // The load at rest is 1 g, so a missing value must not read as weightlessness.
  s.g_force = v.has(dref::kGNrml) ? finite_or_zero(num(v, dref::kGNrml)) : 1.0;
  // No door value means unknown, which is not the same as an empty list: that one reads as closed.
  if (const JsonValue* doors = v.get(dref::kDoors)) {
    const NumberList ratios{doors};
    bool open = false;
    for (std::size_t i = 0; i < ratios.size() && !open; ++i) open = ratios.at(i) > 0.1;
    s.doors_open = open;
  } else {
    s.doors_open = std::nullopt;
  }
  // A replay counts as paused. This must be set before sim_rate, which is held at 1 while paused.
  s.paused = flag(v, dref::kPaused) || flag(v, dref::kReplay);
  s.slew = false;
  s.pushback = flag(v, dref::kPushback);
  s.overspeed = flag(v, dref::kOverVne) || flag(v, dref::kOverVfe) || flag(v, dref::kOverVle);
  s.stall = flag(v, dref::kStall);
  s.crashed = flag(v, dref::kCrashed);
  // The factors multiply: speed 2 with ground speed multiplier 4 gives 8. A multiplier below 1
  // counts as 1.
  double rate = v.has(dref::kSimSpeed) ? std::max(num(v, dref::kSimSpeed), 0.0) : 1.0;
  if (v.has(dref::kGroundSpeedMult)) rate *= std::max(num(v, dref::kGroundSpeedMult), 1.0);
  s.sim_rate = s.paused ? 1.0 : std::max(finite_or_zero(rate), 0.0);
  const double mode = num(v, dref::kTransponder);
  s.transponder_on = mode >= 2.0 && mode <= 3.0;
  if (v.has(dref::kSharedActive) && flag(v, dref::kSharedActive)) {
    s.shared_seat =
        SharedSeat{flag(v, dref::kSharedGuest),
                   saturate_cast<std::uint8_t>(std::clamp(num(v, dref::kSharedRole), 0.0, 255.0))};
  } else {
    s.shared_seat = std::nullopt;
  }
  return s;
}

void publish_sample(const DatarefValues& values, SentAircraft& last, SimEventSink& events,
                    double mono_secs, std::int64_t wall_ms) {
  if (!values.has(dref::kLat) || !values.has(dref::kLon)) return;
  // A value that is not text decodes as an empty name, and so does an empty text.
  const auto text = [&](std::uint8_t key) -> std::string_view {
    const JsonValue* v = values.get(key);
    return v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>())
                                          : std::string_view();
  };
  // These are views into the strings inside `values`, so comparing them copies nothing when the
  // texts are unchanged.
  const std::array<std::string_view, 3> encoded{text(dref::kAcfIcao), text(dref::kAcfTail),
                                                text(dref::kAcfTitle)};
  if (!std::equal(encoded.begin(), encoded.end(), last.encoded.begin())) {
    SimAircraft now{decode_dataref_text(values.get(dref::kAcfIcao)),
                    decode_dataref_text(values.get(dref::kAcfTail)),
                    decode_dataref_text(values.get(dref::kAcfTitle))};
    std::copy(encoded.begin(), encoded.end(), last.encoded.begin());
    // Different encoded texts can decode to the same identity; then the stored texts are refreshed
    // but no event goes out.
    if (now != last.aircraft) {
      last.aircraft = now;
      events.send(SimAircraftEvent{Simulator::Xplane, std::move(now)});
    }
  }
  events.send(SimSampleEvent{Simulator::Xplane, snapshot_from_values(values, wall_ms, mono_secs)});
}

}  // namespace tarnel
