#pragma once
// A light aircraft's whole flight sampled once a second, for the flight
// bookkeeping and the console: realistic speeds and rates, a short takeoff roll.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sim/sim_state.h"
#include "tracker/geo/geo.h"

namespace tarnel::scenario {

inline constexpr std::int64_t kStartMs = 1781596800000;  // 2026-06-16T08:00:00Z

// A light aircraft from KSJC to KOAK (26 nm), one sample a second: engine
// start at the stand, taxi, a short takeoff roll, climb to 3,500 ft, cruise,
// descent, landing, taxi in and shut-down. `liftoff_kt` and `roll_accel` shape
// the roll; `roll_gap_s` drops the samples of that many seconds from the
// moment the roll passes 38 kt (the link reconnecting).
struct LightFlightOptions {
  double liftoff_kt = 45.0;
  double roll_accel = 5.0;  // kt per second
  int roll_gap_s = 0;
  std::int64_t start_ms = kStartMs;
  // Seconds at the stand before and after the engine start, and of taxiing.
  int stand_s = 30;
  int engine_s = 60;
  int taxi_s = 90;
};

inline std::vector<SimState> light_flight(const LightFlightOptions& o = {}) {
  const geo::Airport* dep = geo::find_airport("KSJC");
  const geo::Airport* arr = geo::find_airport("KOAK");
  std::vector<SimState> out;
  double t = 100.0, lat = dep->lat, lon = dep->lon, alt = 62.0, gs = 0, vs = 0, heading = 0;
  bool ground = true, brake = true, engine = false;
  double fuel = 120.0;
  int skip_until = -1;
  auto emit = [&] {
    SimState s;
    s.t = t;
    s.at_ms = o.start_ms + std::llround((t - 100.0) * 1000.0);
    s.lat = lat;
    s.lon = lon;
    s.alt_ft = s.press_alt_ft = s.ind_alt_ft = alt;
    s.agl_ft = ground ? 0.0 : alt - 50.0;
    s.heading_true = heading;
    s.gs_kt = gs;
    s.ias_kt = gs;
    s.vs_fpm = ground ? 0.0 : vs;
    s.on_ground = ground;
    s.parking_brake = brake;
    s.fuel_kg = fuel;
    s.weight_kg = 900 + fuel;
    s.engine_count = 1;
    s.engines_running = engine ? 1 : 0;
    s.beacon = engine;
    s.landing_lights = !ground || gs > 30;
    s.strobe = !ground || gs > 30;
    s.gear_down = true;
    s.flaps = 0.1;
    s.pitch_deg = ground ? 0.0 : 5.0;
    s.g_force = 1.0;
    s.doors_open = false;
    s.sim_rate = 1.0;
    s.transponder_on = true;
    if (static_cast<int>(t) > skip_until) out.push_back(s);
  };
  auto move = [&](double dt) {
    const double nm = gs * dt / 3600.0;
    const double h = heading * M_PI / 180.0;
    lat += nm / 60.0 * std::cos(h);
    lon += nm / 60.0 * std::sin(h) / std::cos(lat * M_PI / 180.0);
    if (!ground) alt += vs * dt / 60.0;
    fuel -= engine ? 0.008 : 0.0;
    t += dt;
  };
  auto seconds = [&](int n, auto each) {
    for (int i = 0; i < n; ++i) {
      each();
      move(1.0);
      emit();
    }
  };
  emit();
  seconds(o.stand_s, [] {});
  engine = true;
  seconds(o.engine_s, [] {});
  heading = geo::initial_bearing(lat, lon, arr->lat, arr->lon);
  brake = false;
  gs = 8.0;
  seconds(o.taxi_s, [] {});
  gs = 0.0;
  seconds(10, [] {});
  // The roll.
  while (gs < o.liftoff_kt) {
    gs = std::min(gs + o.roll_accel, o.liftoff_kt + 3.0);
    if (gs >= o.liftoff_kt) {
      ground = false;
      vs = 700;
    }
    if (o.roll_gap_s > 0 && gs >= 38.0 && skip_until < 0)
      skip_until = static_cast<int>(t + 1.0) + o.roll_gap_s - 1;
    move(1.0);
    emit();
  }
  // Climb to 3,500 ft and cruise at 100 kt towards the arrival.
  seconds(60, [&] { gs = std::min(gs + 1.0, 100.0); });
  while (alt < 3500) seconds(1, [&] { gs = std::min(gs + 1.0, 100.0); });
  vs = 0;
  auto remaining = [&] { return geo::distance_nm(lat, lon, arr->lat, arr->lon); };
  while (remaining() > 12.0)
    seconds(1, [&] { heading = geo::initial_bearing(lat, lon, arr->lat, arr->lon); });
  // Descent at 500 ft/min to the runway, touching down near the reference point.
  while (alt > 80.0)
    seconds(1, [&] {
      heading = geo::initial_bearing(lat, lon, arr->lat, arr->lon);
      const double minutes_left = remaining() / std::max(gs, 1.0) * 60.0;
      vs = -std::clamp((alt - 20.0) / std::max(minutes_left, 0.1), 300.0, 900.0);
      gs = std::max(gs - 0.3, 60.0);
    });
  ground = true;
  alt = 6.0;
  while (gs > 8.0) seconds(1, [&] { gs = std::max(gs - 4.0, 8.0); });
  seconds(60, [] {});
  gs = 0;
  brake = true;
  seconds(30, [] {});
  engine = false;
  seconds(120, [] {});
  return out;
}

}  // namespace tarnel::scenario
