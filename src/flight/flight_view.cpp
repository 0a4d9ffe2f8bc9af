/*
 * Builds the picture of a flight that the listener and the commands receive, and writes it as
 * JSON. make_flight_view copies the context, rounds the tracker's values to display units and
 * derives times, fuel, delay and score; to_json then lays out the finished view without further
 * calculation. Values not yet known stay empty in the view and become null in the JSON, so the set
 * of keys is the same at every stage of a flight.
 */
#include "flight/flight_view.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "base/saturate.h"
#include "flight/position.h"
#include "tracker/tracker_json.h"

namespace tarnel {
namespace {

std::int64_t rounded(double v) {
  return saturate_round<std::int64_t>(v);
}

MarkView mark_view(const std::optional<Mark>& m) {
  // A mark not yet made has neither time nor fuel, and mark_json writes both as null.
  if (!m) return {};
  return {ms_to_rfc3339(m->at_ms), rounded(m->fuel_kg)};
}

json::Value mark_json(const MarkView& m) {
  json::Value o = json::Value::object();
  o["at"] = m.at ? json::Value(*m.at) : json::Value(nullptr);
  o["fuelKg"] = m.fuel_kg ? json::Value(*m.fuel_kg) : json::Value(nullptr);
  return o;
}

template <class T>
json::Value opt(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

json::Value opt_float(const std::optional<double>& v) {
  // JSON has no way to write NaN or infinity, so those become null as well.
  return v && std::isfinite(*v) ? json::Value(*v) : json::Value(nullptr);
}

// Minutes between two instants, rounded; the difference saturates.
std::int64_t minutes_between(std::int64_t from, std::int64_t to) {
  // Converted before subtracting, so far-apart instants cannot overflow. 100000 ms is 1.67 and
  // gives 2 minutes; an end before the start gives a negative number.
  return rounded((static_cast<double>(to) - static_cast<double>(from)) / 60000.0);
}

struct Deduction {
  EventCode code;
  int points;
};
// Points taken off per event. flight_score counts at most three of each code, so bounces cost no
// more than 9.
constexpr std::array<Deduction, 12> kDeductions = {{
    {EventCode::Bounce, 3},
    {EventCode::SimRate, 10},
    {EventCode::Slew, 25},
    {EventCode::Teleport, 40},
    {EventCode::RefuelAirborne, 25},
    {EventCode::Overspeed, 5},
    {EventCode::Stall, 10},
    {EventCode::SpeedBelow10k, 3},
    {EventCode::LightsLandingBelow10k, 1},
    {EventCode::Tailstrike, 15},
    {EventCode::HardLanding, 10},
    {EventCode::Crash, 100},
}};

std::optional<std::int64_t> fuel_used(const Oooi& o) {
  if (!o.out || !o.in) return std::nullopt;
  // Fuel taken on between the marks could make the difference negative; it is then reported as 0.
  return rounded(std::max(o.out->fuel_kg - o.in->fuel_kg, 0.0));
}

// Reads exactly n ASCII digits and refuses to run past the end. On failure out may hold a partial
// number, so callers must test the result.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
  using namespace std::chrono;
  // Date and time without a fraction take 19 characters, so the fixed positions read below all
  // exist.
  if (s.size() < 19) return std::nullopt;
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se))
    return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // date.ok() refuses days such as 30 February. Second 60 is allowed for leap seconds and counts
  // as the first second of the next minute.
  if (!date.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t frac_ms = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    int scale = 100;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits weigh 100, 10 and 1, then nothing: ".25" gives 250 and ".1239" gives 123. Later
      // digits are still consumed so that the zone is found behind them.
      if (scale > 0) frac_ms += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // The zone is required; a time without one does not name an instant.
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // Minutes ahead of UTC, subtracted below: 12:00+02:00 gives 120 and so 10:00 UTC.
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  const std::int64_t days = sys_days(date).time_since_epoch().count();
  const std::int64_t secs = days * 86400 + h * 3600 + mi * 60 + se - offset_min * 60;
  return secs * 1000 + frac_ms;
}

std::optional<std::int64_t> flight_score(const ActiveFlight& f) {
  const Tracker& t = f.tracker;
  // There is no score before a landing; the rate sets its starting value.
  if (!t.landing) return std::nullopt;
  const std::int64_t r = saturate_round<std::int64_t>(t.landing->rate_fpm);
  // The sign is dropped. The smallest 64-bit value has no positive counterpart, so it becomes the
  // largest instead of overflowing.
  const std::int64_t rate = r < 0 ? (r == INT64_MIN ? INT64_MAX : -r) : r;
  // The limits are exclusive: exactly 250 still starts at 100, while 320 starts at 95. With one
  // bounce and nothing else, that flight ends at 92.
  double s = rate > 600 ? 70 : rate > 400 ? 85 : rate > 250 ? 95 : 100;
  // Judged on the two decimals that the view shows: 1.804 counts as 1.80 and costs nothing, 1.806
  // counts as 1.81 and costs 15.
  if (std::round(t.landing->g * 100.0) / 100.0 > 1.8) s -= 15;
  std::array<int, kEventCodeCount> counts{};
  // Counts the whole log, not just the recent events that the view carries.
  for (const auto& e : t.log) ++counts[static_cast<std::size_t>(e.code)];
  // Five overspeeds cost 15, not 25, because the count stops at three.
  for (const auto& d : kDeductions)
    s -= std::min(counts[static_cast<std::size_t>(d.code)], 3) * d.points;
  const std::optional<std::int64_t> used = fuel_used(t.oooi);
  // A planned figure of zero would divide by zero. With 5000 planned, 5800 used is 16 percent over
  // and costs 5 points; using less costs nothing.
  if (used && f.ctx.planned_fuel_kg && *f.ctx.planned_fuel_kg != 0 && *used != 0) {
    const double planned = static_cast<double>(*f.ctx.planned_fuel_kg);
    if ((static_cast<double>(*used) - planned) / planned > 0.15) s -= 5;
  }
  // Deductions can add up to more than 100, so the result is held between 0 and 100.
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(s + 0.5)), 0, 100);
}

FlightView make_flight_view(const ActiveFlight& f, std::int64_t queued) {
  const Tracker& t = f.tracker;
  FlightView v;
  v.ctx = f.ctx;
  v.phase = t.phase;
  v.out = mark_view(t.oooi.out);
  v.off = mark_view(t.oooi.off);
  v.on = mark_view(t.oooi.on);
  v.in = mark_view(t.oooi.in);
  if (f.last_sample) {
    const SimState& s = *f.last_sample;
    // The flight level is pressure altitude in hundreds of feet, so 35012 shows as 350;
    // altitude_ft is the indicated altitude.
    v.live = LiveView{rounded(s.ind_alt_ft),
                      rounded(s.press_alt_ft / 100.0),
                      rounded(s.gs_kt),
                      rounded(s.ias_kt),
                      rounded(s.vs_fpm),
                      rounded(s.fuel_kg),
                      heading_0_359(s.heading_true),
                      s.on_ground,
                      s.paused};
  }
  v.distance_nm = rounded(t.distance_nm);
  if (t.cruise_alt_ft) v.cruise_level = rounded(*t.cruise_alt_ft / 100.0);
  if (t.landing) {
    v.landing_rate_fpm = rounded(t.landing->rate_fpm);
    v.landing_g = std::round(t.landing->g * 100.0) / 100.0;
    v.touchdown_pitch = std::round(t.landing->pitch_deg * 10.0) / 10.0;
    v.bounces = t.landing->bounces;
  }
  v.actual_arr_icao = t.actual_arr_icao;
  v.diverted = t.diverted;
  if (t.zfw_kg) v.zfw_kg = rounded(*t.zfw_kg);
  if (t.oooi.off) v.tow_kg = rounded(t.oooi.off->weight_kg);
  if (t.oooi.on) v.ldw_kg = rounded(t.oooi.on->weight_kg);
  if (t.oooi.out && t.oooi.in)
    v.block_minutes = minutes_between(t.oooi.out->at_ms, t.oooi.in->at_ms);
  if (t.oooi.off && t.oooi.on) v.air_minutes = minutes_between(t.oooi.off->at_ms, t.oooi.on->at_ms);
  v.fuel_used_kg = fuel_used(t.oooi);
  if (t.oooi.out && f.ctx.sched_out) {
    // A schedule text that cannot be read leaves the delay empty. Leaving early gives a negative
    // delay.
    if (auto sched = parse_rfc3339_ms(*f.ctx.sched_out))
      v.delay_minutes = minutes_between(*sched, t.oooi.out->at_ms);
  }
  v.score = flight_score(f);
  // Takes the newest events in log order; the minimum keeps the start iterator inside a shorter
  // log.
  const std::size_t n = std::min(t.log.size(), kViewEvents);
  v.events.assign(t.log.end() - static_cast<std::ptrdiff_t>(n), t.log.end());
  v.inbox = f.inbox;
  v.queued = queued;
  if (f.last_report_ok_ms) v.last_report_ok_at = ms_to_rfc3339(*f.last_report_ok_ms);
  v.last_error = f.last_error;
  // Filing becomes possible only when all four marks exist.
  v.can_file = t.oooi.out && t.oooi.off && t.oooi.on && t.oooi.in;
  v.filing = f.filing.has_value();
  return v;
}

json::Value FlightView::to_json() const {
  json::Value o = json::Value::object();
  o["ctx"] = ctx.to_json();
  o["phase"] = std::string(phase_name(phase));
  o["phaseLabel"] = std::string(phase_label(phase));
  o["out"] = mark_json(out);
  o["off"] = mark_json(off);
  o["on"] = mark_json(on);
  o["in"] = mark_json(in);
  if (live) {
    json::Value l = json::Value::object();
    l["altitudeFt"] = live->altitude_ft;
    l["flightLevel"] = live->flight_level;
    l["gsKt"] = live->gs_kt;
    l["iasKt"] = live->ias_kt;
    l["vsFpm"] = live->vs_fpm;
    l["fuelKg"] = live->fuel_kg;
    l["heading"] = live->heading;
    l["onGround"] = live->on_ground;
    l["paused"] = live->paused;
    o["live"] = std::move(l);
  } else {
    // Written as null without a sample, so readers can rely on the key being there.
    o["live"] = nullptr;
  }
  o["distanceNm"] = distance_nm;
  o["cruiseLevel"] = opt(cruise_level);
  o["landingRateFpm"] = opt(landing_rate_fpm);
  // These two are floating-point values and go through opt_float, which also guards against
  // non-finite numbers.
  o["landingG"] = opt_float(landing_g);
  o["touchdownPitch"] = opt_float(touchdown_pitch);
  o["bounces"] = bounces;
  o["actualArrIcao"] = opt(actual_arr_icao);
  o["diverted"] = diverted;
  o["zfwKg"] = opt(zfw_kg);
  o["towKg"] = opt(tow_kg);
  o["ldwKg"] = opt(ldw_kg);
  o["blockMinutes"] = opt(block_minutes);
  o["airMinutes"] = opt(air_minutes);
  o["fuelUsedKg"] = opt(fuel_used_kg);
  o["delayMinutes"] = opt(delay_minutes);
  o["score"] = opt(score);
  json::Value list = json::Value::array();
  for (const auto& e : events) list.push_back(write_json(e));
  o["events"] = std::move(list);
  json::Value items = json::Value::array();
  for (const auto& i : inbox) items.push_back(i.to_json());
  o["inbox"] = std::move(items);
  o["queued"] = queued;
  o["lastReportOkAt"] = opt(last_report_ok_at);
  o["lastError"] = opt(last_error);
  o["canFile"] = can_file;
  o["filing"] = filing;
  return o;
}

}  // namespace tarnel
