/*
 * Simulates one flight from stand to stand and returns the samples taken on the way, along with
 * the exact time and rate of touchdown. The aircraft's state lives in the fields of Player. Each
 * phase sets targets and switches, then run_while repeats a control callback, integrate and emit,
 * so that one tick moves the state and stores one sample. The phases depend on their order, as
 * each starts from the state the last one left. A Stop exception ends the flight early and keeps
 * the samples made so far. Jitter and noise draw from one seeded generator, so within one build
 * equal options give equal flights.
 */
#include "scenario/flight_scenario.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "base/saturate.h"
#include "tracker/geo/geo.h"

namespace tarnel::scenario {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kFeetPerNmOnPath = 318.0;  // a 3 degree path
constexpr double kZfwKg = 62000.0;

struct LatLon {
  double lat = 0.0;
  double lon = 0.0;
};

// The point `nm` from `from` along the initial bearing `bearing`.
LatLon destination(LatLon from, double bearing, double nm) {
  const double d = nm / geo::kEarthRadiusNm;
  const double phi1 = from.lat * kDegToRad, lambda1 = from.lon * kDegToRad;
  const double theta = bearing * kDegToRad;
  const double phi2 =
      std::asin(std::sin(phi1) * std::cos(d) + std::cos(phi1) * std::sin(d) * std::cos(theta));
  const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(d) * std::cos(phi1),
                                              std::cos(d) - std::sin(phi1) * std::sin(phi2));
  // Wraps the longitude into -180 up to 180: 190 becomes 730, then 10, then -170.
  double lon = std::fmod(lambda2 * kRadToDeg + 540.0, 360.0) - 180.0;
  return {phi2 * kRadToDeg, lon};
}

double dist(LatLon a, LatLon b) {
  return geo::distance_nm(a.lat, a.lon, b.lat, b.lon);
}
double bearing(LatLon a, LatLon b) {
  return geo::initial_bearing(a.lat, a.lon, b.lat, b.lon);
}

// Signed smallest turn from heading a to heading b, degrees.
double turn_between(double a, double b) {
  // From 350 to 10 this gives 200 - 180 = 20, a right turn; from 10 to 350 it gives -20. Exactly
  // opposite headings give -180.
  double d = std::fmod(b - a + 540.0, 360.0) - 180.0;
  return d;
}

LatLon airport_position(const std::string& code) {
  const geo::Airport* a = geo::find_airport(code);
  if (a == nullptr) throw std::invalid_argument("scenario: airport not in the table: " + code);
  return {a->lat, a->lon};
}

// How integrate moves the height in the air: Hold leaves it alone, Target eases vs_ towards
// target_vs_, and Flare takes the rate from the height left.
enum class Vertical { Hold, Target, Flare };

// Good for one flight: run moves the result out, and the state is not reset.
class Player {
 public:
  explicit Player(const Options& o) : o_(o), rng_(o.seed) {}

  Flight run() {
    // A diversion flies to the other airport from the start; there is no turn in mid-flight.
    const std::string dest_code = o_.variant == Variant::Diversion ? o_.divert_to : o_.arr;
    dep_ = airport_position(o_.dep);
    const LatLon dest = airport_position(dest_code);
    // The runway: touchdown 0.8 nm short of the reference point on the
    // inbound course.
    const double inbound = bearing(dest, dep_);
    // With the departure due west of the destination, `inbound` is 270, the touchdown point lies
    // 0.8 nm west of the airport and the runway course is 90, so the approach is straight in.
    touchdown_point_ = destination(dest, inbound, 0.8);
    runway_course_ = std::fmod(inbound + 180.0, 360.0);

    t_ = o_.t0;
    setup_stand();
    try {
      boarding();
      pushback();
      taxi_out();
      // The rejected run ends in a slow taxi, and the normal takeoff then follows from there.
      if (o_.variant == Variant::RejectedTakeoff) rejected_takeoff();
      takeoff_and_climb();
      cruise_and_descent();
      landing_and_taxi_in();
    } catch (const Stop&) {
    }
    return std::move(flight_);
  }

 private:
  // Thrown from inside nested run_while loops to leave them all at once; run catches it.
  struct Stop {};

  // ---- sample production ----

  double next_spacing() {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double dt = o_.spacing_s * (1.0 + o_.jitter * u(rng_));
    // The floor keeps time moving when the jitter is large, without which run_while might not end.
    // A spacing of 1 s with jitter 0.2 gives 0.8 to 1.2 s.
    return std::max(dt, 0.001);
  }

  double noise(double amplitude) {
    // Nothing is drawn when noise is off, so switching it also changes the random numbers that the
    // jitter gets.
    if (!o_.noise) return 0.0;
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    return u(rng_);
  }

  void emit() {
    SimState s;
    s.t = t_;
    s.at_ms = o_.start_ms + saturate_round<std::int64_t>((t_ - o_.t0) * 1000.0);
    s.lat = pos_.lat;
    s.lon = pos_.lon;
    s.alt_ft = agl_;
    s.press_alt_ft = agl_;
    s.ind_alt_ft = agl_;
    s.agl_ft = agl_;
    double vs = vs_;
    double g = 1.0;
    double pitch = pitch_;
    if (on_ground_) {
      vs = 0.0;
      if (td_time_) {
        const double since = t_ - *td_time_;
        // The impact fades over the first two seconds. A touchdown at -600 fpm shows g of 1.35 at
        // once, and after 0.15 s the vertical speed reads about -221.
        if (since >= 0 && since < 2.0) {
          vs = td_rate_ * std::exp(-since / 0.15);
          g = 1.0 + std::fabs(td_rate_) / 600.0 * 0.35 * std::exp(-since / 0.25);
        }
      }
    }
    // Noise goes into the sample only and not into agl_, so it never builds up. At 50 ft and below
    // the heights are exact, and all four stay equal.
    if (!on_ground_ && agl_ > 50.0) {
      s.alt_ft += noise(0.5);
      s.press_alt_ft = s.alt_ft;
      s.ind_alt_ft = s.alt_ft;
      s.agl_ft = s.alt_ft;
    }
    s.heading_true = std::fmod(heading_ + 360.0, 360.0);
    // No noise near standstill, so a parked aircraft reads exactly 0.
    s.gs_kt = gs_ > 1.5 ? gs_ + noise(0.3) : gs_;
    s.ias_kt = on_ground_ ? std::max(gs_, 0.0) : ias_ + noise(1.0);
    s.vs_fpm = vs + (on_ground_ ? 0.0 : noise(50.0));
    s.on_ground = on_ground_;
    s.parking_brake = brake_;
    s.fuel_kg = fuel_;
    s.weight_kg = kZfwKg + fuel_;
    s.engine_count = 2;
    s.engines_running = engines_;
    s.beacon = beacon_;
    s.landing_lights = landing_lights_;
    s.strobe = strobe_;
    s.gear_down = gear_down_;
    s.flaps = flaps_;
    s.pitch_deg = pitch + noise(0.2);
    s.g_force = g + noise(on_ground_ ? 0.005 : 0.02);
    s.doors_open = o_.variant == Variant::UnknownDoors ? std::nullopt : std::optional<bool>(doors_);
    s.paused = paused_;
    s.slew = slew_;
    s.pushback = pushback_;
    s.crashed = crashed_;
    s.sim_rate = paused_ ? 1.0 : sim_rate_;
    s.transponder_on = transponder_;
    flight_.samples.push_back(s);
    // Checked after the sample is stored, so the sample that reaches the limit is kept; a limit of
    // 0 still yields one.
    if (o_.max_samples && flight_.samples.size() >= *o_.max_samples) throw Stop{};
  }

  // ---- motion ----

  // Vertical speed of the final feet: a function of the height left, so that
  // the rate at the instant of touchdown is known exactly.
  double flare_vs(double h) const {
    // Must be negative, or the height would not reach 0 in the flare.
    const double td = o_.touchdown_fpm;
    if (o_.easing_flare) {
      // The rate eases to the touchdown rate over the last 20 ft: for -120 it is -300 at 20 ft,
      // -210 at 10 ft and -120 at the ground. At 20 ft it meets the blend below without a jump.
      if (h < 20.0) return td * (1.0 + 1.5 * h / 20.0);
      return flare_entry_vs_ +
             (td * 2.5 - flare_entry_vs_) * std::clamp((50.0 - h) / 30.0, 0.0, 1.0);
    }
    // The rate is constant over the last 10 ft. Between 50 and 10 ft it is blended: entering at
    // -700 with a touchdown rate of -150, it is -425 at 30 ft.
    if (h < 10.0) return td;
    return flare_entry_vs_ + (td - flare_entry_vs_) * std::clamp((50.0 - h) / 40.0, 0.0, 1.0);
  }

  void integrate(double dt) {
    // `dt` is time in the sample stream and `sdt` is time flown. A pause makes the latter 0, so
    // only t_ advances; at 4x a tick of 1 s moves the aircraft by 4 s.
    const double sdt = paused_ ? 0.0 : dt * sim_rate_;
    // Speed.
    if (gs_ < target_gs_) gs_ = std::min(target_gs_, gs_ + accel_ * sdt);
    if (gs_ > target_gs_) gs_ = std::max(target_gs_, gs_ - accel_ * sdt);
    if (ias_ < target_ias_) ias_ = std::min(target_ias_, ias_ + 1.5 * sdt);
    if (ias_ > target_ias_) ias_ = std::max(target_ias_, ias_ - 1.5 * sdt);
    // Heading.
    if (steer_) {
      const double want = bearing(pos_, *steer_);
      // Turns at 3 degrees per second at most, so a right angle takes 30 s.
      const double turn = std::clamp(turn_between(heading_, want), -3.0 * sdt, 3.0 * sdt);
      heading_ = std::fmod(heading_ + turn + 360.0, 360.0);
    }
    // Position.
    const double nm = gs_ * sdt / 3600.0;
    if (nm > 0) {
      const LatLon before = pos_;
      pos_ = destination(pos_, reverse_ ? std::fmod(heading_ + 180.0, 360.0) : heading_, nm);
      // Slewing does not count as distance flown.
      if (!on_ground_ && !slew_) flight_.airborne_nm += dist(before, pos_);
    }
    fuel_ -= engines_ * (on_ground_ ? 0.1 : 0.35) * sdt;
    // Height.
    if (!on_ground_) {
      if (vertical_ == Vertical::Target) {
        // The vertical speed changes by at most 600 fpm each second: from level to -1800 takes 3
        // s.
        const double step = 600.0 * sdt;
        vs_ =
            vs_ < target_vs_ ? std::min(target_vs_, vs_ + step) : std::max(target_vs_, vs_ - step);
        agl_ += vs_ * sdt / 60.0;
      } else if (vertical_ == Vertical::Flare) {
        flare_down(sdt);
      }
      // Only the height is clamped here; on_ground_ is left to the phase that is flying.
      if (agl_ < 0.0) agl_ = 0.0;
    }
    t_ += dt;
  }

  // Descends through the flare in small steps and notes the exact instant
  // and rate of the touchdown.
  void flare_down(double sdt) {
    // The rate depends on the height, so a whole tick at one rate would miss the wanted touchdown
    // rate. Steps of 2 ms keep the two together.
    constexpr double kSub = 0.002;
    double done = 0.0;
    while (done < sdt) {
      const double h = std::min(kSub, sdt - done);
      vs_ = flare_vs(agl_);
      const double next = agl_ + vs_ * h / 60.0;
      if (next <= 0.0) {
        // The share of the step flown before contact: from 0.003 ft to -0.001 ft it is 0.75.
        const double frac = agl_ / (agl_ - next);
        // `done` and `h` are in flown time; dividing by the rate turns them back into stream time.
        const double at = t_ + (done + h * frac) / sim_rate_;
        agl_ = 0.0;
        touch_down(at, vs_);
        return;
      }
      agl_ = next;
      done += h;
    }
  }

  void touch_down(double at, double rate) {
    on_ground_ = true;
    vs_ = 0.0;
    td_time_ = at;
    td_rate_ = rate;
    vertical_ = Vertical::Hold;
    // The landing that counts is the last one.
    flight_.touchdown_fpm = rate;
    flight_.touchdown_ms = o_.start_ms + saturate_round<std::int64_t>((at - o_.t0) * 1000.0);
  }

  void lift_off(double vs) {
    on_ground_ = false;
    vertical_ = Vertical::Target;
    // Both are set so that the climb starts at this rate at once, with no ramp up from zero.
    vs_ = vs;
    target_vs_ = vs;
  }

  // Runs ticks while `control` answers true (it is called before each tick),
  // for at most `max_s` seconds.
  template <class F>
  void run_while(double max_s, F control) {
    // The limit counts stream time, so 600 s at 4x covers 2400 s of flight. Calls may nest: a
    // control callback can run its own loop, and its time counts against the outer limit too.
    const double until = t_ + max_s;
    while (t_ < until) {
      if (!control()) return;
      integrate(next_spacing());
      emit();
    }
  }

  void wait(double s) {
    run_while(s, [] { return true; });
  }

  // ---- the flight ----

  void setup_stand() {
    const double course = bearing(dep_, touchdown_point_);
    // The stand is 0.1 nm to the right of the departure course.
    pos_ = destination(dep_, std::fmod(course + 90.0, 360.0), 0.1);
    heading_ = course;
    on_ground_ = true;
    brake_ = true;
    doors_ = true;
    fuel_ = 9000.0;
    flaps_ = 0.0;
  }

  void boarding() {
    // The first sample is taken at t0, before any time passes.
    emit();
    wait(20.0);
    doors_ = false;
    wait(10.0);
    beacon_ = true;
    wait(5.0);
    engines_ = 1;
    wait(15.0);
    engines_ = 2;
    wait(10.0);
  }

  void pushback() {
    brake_ = false;
    pushback_ = true;
    reverse_ = true;
    target_gs_ = 2.0;
    accel_ = 0.5;
    wait(30.0);
    pushback_ = false;
    target_gs_ = 0.0;
    // 2 kt at 0.5 kt per second takes about 4 s to stop. reverse_ is cleared only afterwards, or
    // the rest of the roll would go forwards.
    run_while(20.0, [&] { return gs_ > 0.0; });
    reverse_ = false;
    flaps_ = 0.25;
    wait(8.0);
  }

  void taxi_out() {
    transponder_ = true;
    target_gs_ = 15.0;
    accel_ = 1.0;
    wait(90.0);
    strobe_ = true;
    landing_lights_ = true;
    target_gs_ = 5.0;
    wait(15.0);
  }

  void rejected_takeoff() {
    accel_ = 3.0;
    target_gs_ = 60.0;
    run_while(60.0, [&] { return gs_ < 60.0; });
    target_gs_ = 0.0;
    accel_ = 4.0;
    run_while(30.0, [&] { return gs_ > 5.0; });
    target_gs_ = 10.0;
    accel_ = 1.0;
    wait(30.0);
    target_gs_ = 5.0;
    wait(10.0);
  }

  void set_speed_for_height() {
    double ias = 290.0;
    if (agl_ < 11000.0) ias = 250.0;
    // Needs approach_, so the low speeds do not apply while climbing out through the same heights.
    if (approach_ && agl_ < 3000.0) ias = 180.0;
    if (approach_ && agl_ < 1500.0) ias = 140.0;
    target_ias_ = ias;
    // Ground speed grows by 2 percent per 1000 ft: 250 kt indicated at 10000 ft gives 300. It is
    // set directly, so in the air only ias_ changes gradually.
    target_gs_ = ias_ * (1.0 + agl_ / 1000.0 * 0.02);
    gs_ = target_gs_;
    accel_ = 5.0;
  }

  void takeoff_and_climb() {
    accel_ = 3.0;
    target_gs_ = 160.0;
    // The target lies above the speed waited for, so the aircraft is still accelerating when the
    // loop ends.
    run_while(120.0, [&] { return gs_ < 150.0; });
    pitch_ = 8.0;
    wait(2.0);
    // ias_ has stayed at 0 on the ground; without this the first call of set_speed_for_height
    // would bring the aircraft to a halt in the air.
    ias_ = gs_;
    lift_off(1500.0);
    target_vs_ = 2500.0;
    steer_ = touchdown_point_;
    pitch_ = 10.0;
    // Climb.
    run_while(4 * 3600.0, [&] {
      set_speed_for_height();
      if (agl_ > 400.0) gear_down_ = false;
      if (agl_ > 3000.0) flaps_ = 0.0;
      if (agl_ > 10000.0) landing_lights_ = false;
      // The climb flattens near the top: 500 ft below cruise it is 1000 fpm. As it would only
      // creep up to the exact height, the loop stops 5 ft short and the height is then set.
      target_vs_ = std::clamp((o_.cruise_ft - agl_) * 2.0, 0.0, agl_ < 10000.0 ? 2500.0 : 2000.0);
      return agl_ < o_.cruise_ft - 5.0;
    });
    agl_ = o_.cruise_ft;
    vs_ = 0.0;
    target_vs_ = 0.0;
    pitch_ = 2.5;
  }

  // Distance still to fly to the touchdown point along the current route.
  double path_remaining() const {
    double r = dist(pos_, legs_.empty() ? touchdown_point_ : legs_.front());
    for (std::size_t i = 0; i + 1 < legs_.size(); ++i) r += dist(legs_[i], legs_[i + 1]);
    if (!legs_.empty()) r += dist(legs_.back(), touchdown_point_);
    return r;
  }

  void cruise_and_descent() {
    std::optional<double> cruise_start;
    int gaps_left = 3;
    // A go-around leaves the approach at 300 ft; the others go on to 50 ft, where the flare
    // begins.
    const double lowest = o_.variant == Variant::GoAround ? 300.0 : 50.0;
    bool event_done = false;
    descending_ = false;
    run_while(12 * 3600.0, [&] {
      const double r = path_remaining();
      // From 31800 ft the descent starts 100 nm out. Once set, the flag stays set for this
      // approach.
      if (!descending_ && r * kFeetPerNmOnPath <= agl_) descending_ = true;
      // The gaps and the variant's event need time at cruise, so a short route may reach the
      // descent without them.
      if (!descending_ && agl_ >= o_.cruise_ft - 100.0) {
        if (!cruise_start) cruise_start = t_;
        const double cruise_time = t_ - *cruise_start;
        // A few gaps in the stream, as a busy simulator gives.
        if (gaps_left > 0 && cruise_time > 120.0 * (4 - gaps_left)) {
          --gaps_left;
          // Moves on without a sample, at 120, 240 and 360 s of cruise, by 5, 4 and 3 s.
          integrate(3.0 + gaps_left);
        }
        if (!event_done && cruise_time > 450.0) {
          event_done = true;
          cruise_event();
        }
      }
      fly_path(r);
      return agl_ > lowest;
    });
  }

  // Follows the 3 degree path to the touchdown point.
  void fly_path(double r) {
    set_speed_for_height();
    // A route point is dropped within 0.5 nm, so ticks must be short enough not to jump over that
    // circle.
    if (!legs_.empty() && dist(pos_, legs_.front()) < 0.5) {
      legs_.erase(legs_.begin());
    }
    steer_ = legs_.empty() ? touchdown_point_ : legs_.front();
    const double path_h = std::min(o_.cruise_ft, r * kFeetPerNmOnPath);
    if (descending_ || agl_ > path_h + 100.0) {
      // At 140 kt this is about -743 fpm. Being 100 ft above the path adds another -80 to steer
      // back to it.
      const double nominal = -gs_ * 101.27 * 0.0524;
      target_vs_ = std::clamp(nominal + (path_h - agl_) * 0.8, -3500.0, 0.0);
      // Holds the circuit height until the path comes down to meet it, which for 2500 ft is about
      // 7.9 nm from touchdown.
      if (circuit_height_ && agl_ <= *circuit_height_ && path_h >= *circuit_height_) {
        target_vs_ = 0.0;
      }
    } else {
      target_vs_ = 0.0;
    }
    if (agl_ < 10500.0 && descending_) landing_lights_ = true;
    if (r < 12.0) approach_ = true;
    if (approach_ && agl_ < 3000.0) flaps_ = 0.5;
    if (approach_ && agl_ < 2000.0) gear_down_ = true;
    if (approach_ && agl_ < 1500.0) {
      flaps_ = 1.0;
      pitch_ = 3.0;
    }
    if (o_.variant == Variant::Crash && approach_ && agl_ < 500.0) crash();
  }

  // Runs inside the control callback of the cruise, and its waits do not check for the start of
  // the descent, so the route must be long enough to hold them.
  void cruise_event() {
    switch (o_.variant) {
      case Variant::PauseWithMove: {
        paused_ = true;
        const double saved = o_.spacing_s;
        o_.spacing_s = 1.0;
        wait(600.0);
        o_.spacing_s = saved;
        // Moved while still paused and after the last paused sample, so the jump first shows once
        // the pause is over. It bypasses integrate and is not counted in airborne_nm.
        pos_ = destination(pos_, heading_, 1.6);
        paused_ = false;
        return;
      }
      case Variant::SimRate4x:
        sim_rate_ = 4.0;
        wait(600.0);
        sim_rate_ = 1.0;
        return;
      case Variant::Slew: {
        slew_ = true;
        const double saved_gs = gs_;
        const double saved_target = target_gs_;
        // 2400 kt, which covers 20 nm in 30 s.
        gs_ = target_gs_ = 20.0 / 30.0 * 3600.0;
        run_while(30.0, [] { return true; });
        gs_ = saved_gs;
        target_gs_ = saved_target;
        slew_ = false;
        return;
      }
      default:
        return;
    }
  }

  void crash() {
    crashed_ = true;
    on_ground_ = true;
    agl_ = 0.0;
    vs_ = 0.0;
    gs_ = target_gs_ = 0.0;
    engines_ = 0;
    wait(20.0);
    // Leaves the flight here, so no landing or taxi-in follows.
    throw Stop{};
  }

  // A circuit after a go-around or a touch and go: out past the runway,
  // back abeam, then a new approach on the same course.
  void start_circuit() {
    const LatLon beyond = destination(touchdown_point_, runway_course_, 6.0);
    const LatLon back =
        destination(touchdown_point_, std::fmod(runway_course_ + 180.0, 360.0), 12.0);
    const LatLon side = destination(beyond, std::fmod(runway_course_ + 90.0, 360.0), 4.0);
    const LatLon side2 = destination(back, std::fmod(runway_course_ + 90.0, 360.0), 4.0);
    // Flown in this order, with the touchdown point as the unlisted end.
    legs_ = {beyond, side, side2, back};
    circuit_height_ = 2500.0;
    gear_down_ = false;
    flaps_ = 0.5;
    pitch_ = 8.0;
    target_vs_ = 1500.0;
    vertical_ = Vertical::Target;
    descending_ = false;
    approach_ = false;
    // Climb to circuit height first, then fly the path.
    run_while(600.0, [&] {
      set_speed_for_height();
      steer_ = legs_.front();
      target_vs_ = std::clamp((*circuit_height_ - agl_) * 2.0, 0.0, 1500.0);
      return agl_ < *circuit_height_ - 5.0;
    });
    run_while(3600.0, [&] {
      const double r = path_remaining();
      if (legs_.size() <= 1 && r * kFeetPerNmOnPath <= agl_) descending_ = true;
      fly_path(r);
      return agl_ > 50.0;
    });
    circuit_height_.reset();
  }

  void flare_and_touch_down() {
    // The flare blends from the current rate, so the vertical speed does not jump at entry.
    flare_entry_vs_ = vs_;
    vertical_ = Vertical::Flare;
    pitch_ = 4.5;
    run_while(120.0, [&] {
      set_speed_for_height();
      // Holds the heading; the bearing to a point being passed would swing the aircraft round.
      steer_.reset();
      return !on_ground_;
    });
  }

  void landing_and_taxi_in() {
    // Counts approaches so that the go-around or touch and go happens once; the next pass lands.
    int approaches = 0;
    for (;;) {
      ++approaches;
      if (o_.variant == Variant::GoAround && approaches == 1) {
        // Down to 300 ft, then climb away.
        start_circuit();
        continue;
      }
      flare_and_touch_down();
      if (o_.variant == Variant::TouchAndGo && approaches == 1) {
        accel_ = 1.0;
        target_gs_ = gs_ - 5.0;
        wait(12.0);
        accel_ = 3.0;
        target_gs_ = 150.0;
        run_while(60.0, [&] { return gs_ < 145.0; });
        ias_ = gs_;
        lift_off(1000.0);
        steer_ = destination(touchdown_point_, runway_course_, 6.0);
        start_circuit();
        continue;
      }
      break;
    }

    if (o_.variant == Variant::Bounce) {
      wait(1.5);
      // 240 fpm for about 1 s lifts the aircraft some 4 ft, and the same rate downwards brings it
      // back.
      lift_off(240.0);
      target_vs_ = 240.0;
      run_while(1.0, [] { return true; });
      target_vs_ = -240.0;
      vs_ = -240.0;
      run_while(5.0, [&] {
        // The descent here uses Target, so integrate only stops the height at 0 and this check
        // puts the aircraft on the ground.
        if (agl_ <= 0.0) {
          on_ground_ = true;
          vertical_ = Vertical::Hold;
          vs_ = 0.0;
          return false;
        }
        return true;
      });
    }

    // Rollout.
    pitch_ = 0.0;
    steer_.reset();
    heading_ = runway_course_;
    accel_ = 3.0;
    target_gs_ = 25.0;
    run_while(120.0, [&] { return gs_ > 25.0; });
    flaps_ = 0.0;
    landing_lights_ = false;
    strobe_ = false;
    accel_ = 1.0;
    target_gs_ = 15.0;
    wait(60.0);
    target_gs_ = 0.0;
    // Brake, engines, beacon and doors change only after the aircraft has stopped, each followed
    // by a wait so that the samples show them one by one.
    run_while(30.0, [&] { return gs_ > 0.0; });
    wait(3.0);
    brake_ = true;
    wait(5.0);
    engines_ = 0;
    transponder_ = false;
    wait(10.0);
    beacon_ = false;
    wait(10.0);
    doors_ = true;
    wait(20.0);
  }

  // A copy, because the pause variant changes spacing_s for a while.
  Options o_;
  std::mt19937_64 rng_;
  Flight flight_;

  LatLon dep_;
  LatLon touchdown_point_;
  double runway_course_ = 0.0;
  // Route points still ahead before the touchdown point; empty means straight to it.
  std::vector<LatLon> legs_;
  // The point to turn towards; empty keeps the present heading.
  std::optional<LatLon> steer_;
  std::optional<double> circuit_height_;

  double t_ = 0.0;
  LatLon pos_;
  double heading_ = 0.0;
  double gs_ = 0.0, target_gs_ = 0.0, accel_ = 1.0;
  double ias_ = 0.0, target_ias_ = 0.0;
  double agl_ = 0.0, vs_ = 0.0, target_vs_ = 0.0;
  double pitch_ = 0.0;
  double fuel_ = 0.0;
  double flare_entry_vs_ = -700.0;
  Vertical vertical_ = Vertical::Hold;
  std::optional<double> td_time_;
  double td_rate_ = 0.0;
  bool reverse_ = false;
  bool on_ground_ = true, brake_ = true, doors_ = true, beacon_ = false;
  bool landing_lights_ = false, strobe_ = false, gear_down_ = true, transponder_ = false;
  bool paused_ = false, slew_ = false, pushback_ = false, crashed_ = false;
  // fly_path and the descent checks set these; start_circuit clears them for the next approach.
  bool approach_ = false, descending_ = false;
  std::uint8_t engines_ = 0;
  double flaps_ = 0.0;
  double sim_rate_ = 1.0;
};

}  // namespace

Flight generate_flight(const Options& options) {
  return Player(options).run();
}

}  // namespace tarnel::scenario
