/*
 * Builds the flight report from the tracker's marks, the flight's context and the pilot's notes
 * and delay code. It refuses with a sentence for the pilot when a mark is missing or the delay
 * code is malformed; otherwise odd numbers are rounded, floored or left out. It changes nothing in
 * the flight, so the caller stores the result.
 */
#include <algorithm>

#include "base/saturate.h"
#include "flight/filing.h"
#include "sim/xplane/text_util.h"
#include "tracker/geo/geo.h"

namespace tarnel {
namespace {

constexpr std::size_t kNotesChars = 2000;
constexpr double kArrivalRadiusNm = 10.0;

// Rounds and never goes below zero: -3.2 becomes 0. The distance goes through it too.
std::int64_t fuel(double kg) {
  return std::max<std::int64_t>(saturate_round<std::int64_t>(kg), 0);
}

// A weight that rounds to zero or less counts as unknown and is left out: 0.4 gives none.
std::optional<std::int64_t> positive(double kg) {
  const auto v = saturate_round<std::int64_t>(kg);
  return v > 0 ? std::optional(v) : std::nullopt;
}

// The scale sets the decimals: 1.236 with scale 100 becomes 124 / 100 = 1.24. A value that is not
// finite becomes 0 first.
double round_to(double x, double scale) {
  return std::round(finite_or_zero(x) * scale) / scale;
}

// Accepts two digits, or two digits and one capital letter: "41" and "41A" pass, "4A" and "41a" do
// not.
bool delay_code_ok(std::string_view c) {
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (c.size() != 2 && c.size() != 3) return false;
  if (!digit(c[0]) || !digit(c[1])) return false;
  return c.size() == 2 || (c[2] >= 'A' && c[2] <= 'Z');
}

}  // namespace

Result<CompleteFlight, std::string> build_filing(const ActiveFlight& flight,
                                                 const std::optional<std::string>& notes,
                                                 const std::optional<std::string>& delay_code,
                                                 std::vector<FlightEvent> events) {
  const Tracker& t = flight.tracker;
  // All four marks are dereferenced below, so this test must come first.
  if (!t.oooi.out || !t.oooi.off || !t.oooi.on || !t.oooi.in) {
    return fail(std::string(
        "The flight is not on block yet. File it after you set the parking brake and shut down "
        "the engines."));
  }
  CompleteFlight c;
  c.out_at = ms_to_rfc3339(t.oooi.out->at_ms);
  c.off_at = ms_to_rfc3339(t.oooi.off->at_ms);
  c.on_at = ms_to_rfc3339(t.oooi.on->at_ms);
  c.in_at = ms_to_rfc3339(t.oooi.in->at_ms);
  c.fuel_out_kg = fuel(t.oooi.out->fuel_kg);
  c.fuel_off_kg = fuel(t.oooi.off->fuel_kg);
  c.fuel_on_kg = fuel(t.oooi.on->fuel_kg);
  c.fuel_in_kg = fuel(t.oooi.in->fuel_kg);
  if (t.zfw_kg) c.zfw_kg = positive(*t.zfw_kg);
  c.tow_kg = positive(t.oooi.off->weight_kg);
  c.ldw_kg = positive(t.oooi.on->weight_kg);
  c.distance_nm = fuel(t.distance_nm);
  if (t.cruise_alt_ft) {
    // Feet become hundreds of feet: 35000 gives level 350. A negative level is left out.
    const auto level = saturate_round<std::int64_t>(*t.cruise_alt_ft / 100.0);
    if (level >= 0) c.cruise_level = level;
  }
  // The arrival airport is the tracker's if it has one, then the nearest airport under 10 nm from
  // the block-in position, and last the planned one.
  if (t.actual_arr_icao) {
    c.actual_arr_icao = *t.actual_arr_icao;
  } else {
    auto near = geo::nearest_airport(t.oooi.in->lat, t.oooi.in->lon);
    c.actual_arr_icao = near && near->airport && near->distance_nm < kArrivalRadiusNm
                            ? near->airport->code
                            : flight.ctx.arr_icao;
  }
  c.dep_gate = flight.ctx.dep_gate;
  if (t.landing) {
    c.landing_rate_fpm = saturate_round<std::int64_t>(t.landing->rate_fpm);
    c.landing_g = round_to(t.landing->g, 100.0);
    c.touchdown_pitch = round_to(t.landing->pitch_deg, 10.0);
  } else {
    // Without a recorded landing the required fields get neutral values, 0 fpm and 1 g, and the
    // pitch stays absent.
    c.landing_rate_fpm = 0;
    c.landing_g = 1.0;
  }
  if (delay_code) {
    const std::string_view code = trim_white_space(*delay_code);
    // A code of nothing but white space counts as no code, not as a wrong one.
    if (!code.empty()) {
      if (!delay_code_ok(code)) return fail(std::string("Choose a delay code from the list."));
      c.delay_code = std::string(code);
    }
  }
  if (notes) {
    const std::string_view text = trim_white_space(*notes);
    if (!text.empty()) c.notes = truncate_chars(text, kNotesChars);
  }
  c.events = std::move(events);
  return c;
}

}  // namespace tarnel
