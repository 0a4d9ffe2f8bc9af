/*
 * Saves a tracker as JSON text and rebuilds it from parsed JSON. Writing appends to one string,
 * with ObjectText placing braces and commas; reading goes through ObjectReader and rethrows a
 * nested failure with the path to the bad field. The tables kHolds and kFlags drive both
 * directions, which keeps the stored keys in step. read_tracker either returns a complete tracker
 * or throws. Flight events can also be turned into a JSON value directly, without the text.
 */
#include "tracker/tracker_json.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace tarnel {
namespace {

using json_text::append_bool;
using json_text::append_double;
using json_text::append_int;
using json_text::append_opt_double;
using json_text::append_opt_string;
using json_text::append_string;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The holds in their stored order.
constexpr std::array<std::pair<std::string_view, Hold Holds::*>, 23> kHolds = {{
    {"boarding", &Holds::boarding},
    {"boarded", &Holds::boarded},
    {"out", &Holds::out},
    {"push_done", &Holds::push_done},
    {"taxi", &Holds::taxi},
    {"roll", &Holds::roll},
    {"airborne", &Holds::airborne},
    {"cruise", &Holds::cruise},
    {"step", &Holds::step},
    {"tod", &Holds::tod},
    {"climb_tod", &Holds::climb_tod},
    {"approach", &Holds::approach},
    {"go_around", &Holds::go_around},
    {"ga_climb", &Holds::ga_climb},
    {"vacated", &Holds::vacated},
    {"in_", &Holds::in_},
    {"deboard", &Holds::deboard},
    {"flaps", &Holds::flaps},
    {"overspeed", &Holds::overspeed},
    {"stall", &Holds::stall},
    {"speed10k", &Holds::speed10k},
    {"lights10k", &Holds::lights10k},
    {"rto_resume", &Holds::rto_resume},
}};

// Each row serves append_tracker and read_flags. A flag without a row is not stored, and a key
// missing from the text makes the reading fail. The array size must match the rows: too few would
// leave an entry with a null member pointer for the loops to use. The same holds for kHolds.
constexpr std::array<std::pair<std::string_view, bool Flags::*>, 12> kFlags = {{
    {"paused", &Flags::paused},
    {"slew", &Flags::slew},
    {"rate", &Flags::rate},
    {"crashed", &Flags::crashed},
    {"overspeed", &Flags::overspeed},
    {"stall", &Flags::stall},
    {"speed10k", &Flags::speed10k},
    {"lights10k", &Flags::lights10k},
    {"boarding_done", &Flags::boarding_done},
    {"taxi_started", &Flags::taxi_started},
    {"pending_touchdown", &Flags::pending_touchdown},
    {"lifted_after_td", &Flags::lifted_after_td},
}};

// ---- writing ----

// Writes one object's keys: `"k":` with the commas in between.
class ObjectText {
 public:
  // The constructor opens the brace and the destructor closes it, so the object is complete only
  // when the ObjectText leaves its scope, early returns included.
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectText() { out_ += '}'; }
  // A copy would write a second closing brace.
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;

  // Returns the shared output string: append exactly one value before the next call. The key is
  // written unescaped, so it must be a plain name without quotes or backslashes.
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;
    out_ += "\":";
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void append_data_value(std::string& out, const DataValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) {
    append_bool(out, *b);
  } else if (const double* d = std::get_if<double>(&v)) {
    append_double(out, *d);
  } else if (const std::string* s = std::get_if<std::string>(&v)) {
    append_string(out, *s);
  } else {
    out += "null";
  }
}

void append_mark(std::string& out, const std::optional<Mark>& m) {
  // Tested before the ObjectText is created, as that would already write an opening brace.
  if (!m) {
    out += "null";
    return;
  }
  ObjectText o(out);
  append_int(o.key("atMs"), m->at_ms);
  append_double(o.key("fuelKg"), m->fuel_kg);
  append_double(o.key("weightKg"), m->weight_kg);
  append_double(o.key("lat"), m->lat);
  append_double(o.key("lon"), m->lon);
}

void append_landing(std::string& out, const std::optional<Landing>& l) {
  if (!l) {
    out += "null";
    return;
  }
  ObjectText o(out);
  append_double(o.key("rateFpm"), l->rate_fpm);
  append_double(o.key("g"), l->g);
  append_double(o.key("pitchDeg"), l->pitch_deg);
  append_int(o.key("atMs"), l->at_ms);
  append_int(o.key("bounces"), l->bounces);
  append_opt_string(o.key("airport"), l->airport);
}

void append_hold(std::string& out, const Hold& h) {
  ObjectText o(out);
  // `since` is stored as null or as a pair of clock and wall time: a hold begun at clock 12.5 and
  // wall time 3000 becomes an array of those two numbers. read_hold insists on exactly two
  // elements.
  std::string& s = o.key("since");
  if (!h.since) {
    s += "null";
    return;
  }
  s += '[';
  append_double(s, h.since->clock);
  s += ',';
  append_int(s, h.since->at_ms);
  s += ']';
}

// ---- reading ----

// A required float: any number; null (a non-finite value when written) reads
// as NaN so that a saved flight stays readable.
double read_float(const json::ObjectReader& r, std::string_view key, std::string_view what) {
  const json::Value v = r.required<json::Value>(key);
  if (v.is_null()) return kNaN;
  if (!v.is_number()) throw json::Error(std::string(what), std::string(key), "expected a number");
  return v.get<double>();
}

template <class T, class F>
T nested(const json::ObjectReader& r, std::string_view key, std::string_view what, F read) {
  // The key is fetched outside the try, so a missing key is reported by the reader as it stands;
  // only an error from inside the value gets the key added, which builds the path level by level.
  const json::Value v = r.required<json::Value>(key);
  try {
    return read(v);
  } catch (const json::Error& e) {
    throw e.nested(key, what);
  }
}

template <class T, class F>
std::optional<T> nested_opt(const json::ObjectReader& r, std::string_view key,
                            std::string_view what, F read) {
  std::optional<json::Value> v = r.optional<json::Value>(key);
  // An absent value is no error and gives nullopt, while a present but malformed one still throws.
  if (!v) return std::nullopt;
  try {
    return read(*v);
  } catch (const json::Error& e) {
    throw e.nested(key, what);
  }
}

Mark read_mark(const json::Value& v) {
  json::ObjectReader r(v, "Mark");
  Mark m;
  m.at_ms = r.required<std::int64_t>("atMs");
  m.fuel_kg = read_float(r, "fuelKg", "Mark");
  m.weight_kg = read_float(r, "weightKg", "Mark");
  m.lat = read_float(r, "lat", "Mark");
  m.lon = read_float(r, "lon", "Mark");
  return m;
}

Landing read_landing(const json::Value& v) {
  json::ObjectReader r(v, "Landing");
  Landing l;
  l.rate_fpm = read_float(r, "rateFpm", "Landing");
  l.g = read_float(r, "g", "Landing");
  l.pitch_deg = read_float(r, "pitchDeg", "Landing");
  l.at_ms = r.required<std::int64_t>("atMs");
  l.bounces = r.required<std::uint32_t>("bounces");
  l.airport = r.optional<std::string>("airport");
  return l;
}

Hold read_hold(const json::Value& v) {
  json::ObjectReader r(v, "Hold");
  Hold h;
  std::optional<json::Value> since = r.optional<json::Value>("since");
  if (!since) return h;
  if (!since->is_array() || since->size() != 2) {
    throw json::Error("Hold", "since", "expected null or an array of two values");
  }
  const json::Value& clock = (*since)[0];
  // A null clock reads as NaN, as in read_float, and the hold still counts as running; only an
  // absent `since` leaves it stopped.
  double c = kNaN;
  if (!clock.is_null()) {
    if (!clock.is_number()) throw json::Error("Hold", "since[0]", "expected a number");
    c = clock.get<double>();
  }
  std::int64_t at = 0;
  // The wall time is an array element, not a keyed field of the reader, so its place in the path
  // is added by hand.
  try {
    at = json::read<std::int64_t>((*since)[1]);
  } catch (const json::Error& e) {
    throw e.nested("since[1]", "Hold");
  }
  h.since = HoldStart{c, at};
  return h;
}

PlanInfo read_plan(const json::Value& v) {
  json::ObjectReader r(v, "PlanInfo");
  PlanInfo p;
  p.dep_icao = r.required<std::string>("depIcao");
  p.arr_icao = r.required<std::string>("arrIcao");
  p.alt_icao = r.optional<std::string>("altIcao");
  return p;
}

Oooi read_oooi(const json::Value& v) {
  json::ObjectReader r(v, "Oooi");
  Oooi o;
  o.out = nested_opt<Mark>(r, "out", "Oooi", read_mark);
  o.off = nested_opt<Mark>(r, "off", "Oooi", read_mark);
  o.on = nested_opt<Mark>(r, "on", "Oooi", read_mark);
  o.in = nested_opt<Mark>(r, "in", "Oooi", read_mark);
  return o;
}

Holds read_holds(const json::Value& v) {
  json::ObjectReader r(v, "Holds");
  Holds h;
  // Every key of the table is required, even for a hold that is not running, since append_tracker
  // writes them all.
  for (const auto& [key, member] : kHolds) h.*member = nested<Hold>(r, key, "Holds", read_hold);
  return h;
}

Flags read_flags(const json::Value& v) {
  json::ObjectReader r(v, "Flags");
  Flags f;
  for (const auto& [key, member] : kFlags) f.*member = r.required<bool>(key);
  return f;
}

DataValue read_data_value(const json::Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Whole numbers become doubles too: a stored level of 350 reads as 350.0. Arrays and objects
  // have no matching kind and reach the throw.
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return DataNull{};
  throw json::Error("FlightEvent", "", "data did not match any variant of untagged enum DataValue");
}

}  // namespace

// ---- flight events ----

void append_flight_event(std::string& out, const FlightEvent& e) {
  ObjectText o(out);
  append_string(o.key("at"), e.at);
  append_string(o.key("code"), event_code_name(e.code));
  append_string(o.key("phase"), phase_name(e.phase));
  append_string(o.key("message"), e.message);
  // Without data the key is left out; an empty map is written as an empty object and reads back as
  // one, so the two stay distinct.
  if (e.data) {
    // Written by hand and not with ObjectText, because these keys come from the event and go
    // through append_string like any other text.
    std::string& s = o.key("data");
    s += '{';
    bool first = true;
    for (const auto& [key, value] : *e.data) {
      if (!first) s += ',';
      first = false;
      append_string(s, key);
      s += ':';
      append_data_value(s, value);
    }
    s += '}';
  }
}

std::string write_flight_event(const FlightEvent& event) {
  std::string out;
  append_flight_event(out, event);
  return out;
}

FlightEvent read_flight_event(const json::Value& value) {
  json::ObjectReader r(value, "FlightEvent");
  FlightEvent e;
  e.at = r.required<std::string>("at");
  e.code = r.required<EventCode>("code");
  e.phase = r.required<Phase>("phase");
  e.message = r.required<std::string>("message");
  if (std::optional<json::Value> data = r.optional<json::Value>("data")) {
    if (!data->is_object()) throw json::Error("FlightEvent", "data", "expected an object");
    EventData map;
    for (auto it = data->begin(); it != data->end(); ++it) {
      try {
        map.insert_or_assign(it.key(), read_data_value(it.value()));
      } catch (const json::Error& err) {
        // Keeps the reason but replaces the empty path with the entry's own, such as data.level.
        throw json::Error("FlightEvent", "data." + it.key(), err.reason());
      }
    }
    e.data = std::move(map);
  }
  return e;
}

// ---- the tracker ----

void append_tracker(std::string& out, const Tracker& t) {
  ObjectText o(out);
  {
    // The block ends the inner ObjectText, and so writes its closing brace, before `o` adds the
    // next key to the same string; without it the braces would not nest.
    ObjectText plan(o.key("plan"));
    append_string(plan.key("depIcao"), t.plan.dep_icao);
    append_string(plan.key("arrIcao"), t.plan.arr_icao);
    append_opt_string(plan.key("altIcao"), t.plan.alt_icao);
  }
  append_string(o.key("phase"), phase_name(t.phase));
  {
    ObjectText oooi(o.key("oooi"));
    append_mark(oooi.key("out"), t.oooi.out);
    append_mark(oooi.key("off"), t.oooi.off);
    append_mark(oooi.key("on"), t.oooi.on);
    append_mark(oooi.key("in"), t.oooi.in);
  }
  append_landing(o.key("landing"), t.landing);
  append_double(o.key("distanceNm"), t.distance_nm);
  append_double(o.key("maxAltFt"), t.max_alt_ft);
  append_opt_double(o.key("cruiseAltFt"), t.cruise_alt_ft);
  append_opt_double(o.key("targetAltFt"), t.target_alt_ft);
  append_opt_double(o.key("zfwKg"), t.zfw_kg);
  append_opt_string(o.key("actualArrIcao"), t.actual_arr_icao);
  append_bool(o.key("diverted"), t.diverted);
  {
    std::string& s = o.key("log");
    s += '[';
    for (std::size_t i = 0; i < t.log.size(); ++i) {
      if (i > 0) s += ',';
      append_flight_event(s, t.log[i]);
    }
    s += ']';
  }
  append_opt_sim_state(o.key("last"), t.last);
  append_double(o.key("clock"), t.clock);
  append_double(o.key("vsSmooth"), t.vs_smooth);
  append_opt_sim_state(o.key("lastAirborne"), t.last_airborne);
  append_mark(o.key("liftoff"), t.liftoff);
  append_double(o.key("offClock"), t.off_clock);
  append_double(o.key("tdClock"), t.td_clock);
  append_double(o.key("gWindowUntil"), t.g_window_until);
  append_double(o.key("rollMaxGs"), t.roll_max_gs);
  append_double(o.key("approachMinAgl"), t.approach_min_agl);
  append_opt_double(o.key("airborneFuelMin"), t.airborne_fuel_min);
  append_double(o.key("stableFlaps"), t.stable_flaps);
  append_opt_sim_state(o.key("pauseAnchor"), t.pause_anchor);
  append_opt_string(o.key("slewAt"), t.slew_at);
  {
    ObjectText holds(o.key("holds"));
    for (const auto& [key, member] : kHolds) append_hold(holds.key(key), t.holds.*member);
  }
  {
    ObjectText flags(o.key("flags"));
    for (const auto& [key, member] : kFlags) append_bool(flags.key(key), t.flags.*member);
  }
}

std::string write_tracker(const Tracker& tracker) {
  std::string out;
  // A first guess that saves regrowth: 100 log events reserve 4096 + 16,000 = 20,096 bytes. Longer
  // text still fits, as the string grows.
  out.reserve(4096 + tracker.log.size() * 160);
  append_tracker(out, tracker);
  return out;
}

Tracker read_tracker(const json::Value& value) {
  constexpr std::string_view kWhat = "Tracker";
  json::ObjectReader r(value, kWhat);
  // Filled as a local value, so an error at any field discards it whole.
  Tracker t;
  t.plan = nested<PlanInfo>(r, "plan", kWhat, read_plan);
  t.phase = r.required<Phase>("phase");
  t.oooi = nested<Oooi>(r, "oooi", kWhat, read_oooi);
  t.landing = nested_opt<Landing>(r, "landing", kWhat, read_landing);
  t.distance_nm = read_float(r, "distanceNm", kWhat);
  t.max_alt_ft = read_float(r, "maxAltFt", kWhat);
  // Unlike the fields read with read_float, these may have no value, which is a valid state: a
  // flight still climbing may have no cruise level yet.
  t.cruise_alt_ft = r.optional<double>("cruiseAltFt");
  t.target_alt_ft = r.optional<double>("targetAltFt");
  t.zfw_kg = r.optional<double>("zfwKg");
  t.actual_arr_icao = r.optional<std::string>("actualArrIcao");
  t.diverted = r.required<bool>("diverted");
  t.log = r.required<std::vector<FlightEvent>>("log");
  t.last = nested_opt<SimState>(r, "last", kWhat, read_sim_state);
  t.clock = read_float(r, "clock", kWhat);
  t.vs_smooth = read_float(r, "vsSmooth", kWhat);
  t.last_airborne = nested_opt<SimState>(r, "lastAirborne", kWhat, read_sim_state);
  t.liftoff = nested_opt<Mark>(r, "liftoff", kWhat, read_mark);
  t.off_clock = read_float(r, "offClock", kWhat);
  t.td_clock = read_float(r, "tdClock", kWhat);
  t.g_window_until = read_float(r, "gWindowUntil", kWhat);
  t.roll_max_gs = read_float(r, "rollMaxGs", kWhat);
  t.approach_min_agl = read_float(r, "approachMinAgl", kWhat);
  t.airborne_fuel_min = r.optional<double>("airborneFuelMin");
  t.stable_flaps = read_float(r, "stableFlaps", kWhat);
  t.pause_anchor = nested_opt<SimState>(r, "pauseAnchor", kWhat, read_sim_state);
  t.slew_at = r.optional<std::string>("slewAt");
  t.holds = nested<Holds>(r, "holds", kWhat, read_holds);
  t.flags = nested<Flags>(r, "flags", kWhat, read_flags);
  // Not part of the stored text; it marks a tracker that was read back instead of started fresh.
  t.restored = true;
  return t;
}

Tracker parse_tracker(std::string_view text) {
  return read_tracker(json::parse(text));
}

json::Value write_json(const Tracker& tracker) {
  // Goes through the stored text, so the value has the same keys and number forms as a saved
  // tracker, at the price of a write and a parse.
  return json::parse(write_tracker(tracker));
}
void read_json(const json::Value& value, Tracker& out) {
  // The assignment happens only after a full read, so `out` keeps its old content when an error is
  // thrown.
  out = read_tracker(value);
}
// Built directly rather than by parsing the stored text: the flight view carries every
// event on each of its updates. The values are the ones the text would read back as.
json::Value write_json(const FlightEvent& event) {
  // Valid text passes unchanged; anything else is first turned into valid UTF-8, which JSON text
  // requires.
  const auto text = [](const std::string& s) {
    return json::Value(is_valid_utf8(s) ? s : to_valid_utf8(s));
  };
  json::Value out = json::Value::object();
  out["at"] = text(event.at);
  out["code"] = std::string(event_code_name(event.code));
  out["phase"] = std::string(phase_name(event.phase));
  out["message"] = text(event.message);
  if (event.data) {
    json::Value data = json::Value::object();
    for (const auto& [key, value] : *event.data) {
      // Indexing creates the entry as null at once. A DataNull or a non-finite number is then
      // simply left alone and stays null, so neither needs a branch of its own.
      json::Value& slot = data[is_valid_utf8(key) ? key : to_valid_utf8(key)];
      if (const bool* b = std::get_if<bool>(&value)) {
        slot = *b;
      } else if (const double* d = std::get_if<double>(&value)) {
        if (std::isfinite(*d)) slot = *d;
      } else if (const std::string* str = std::get_if<std::string>(&value)) {
        slot = text(*str);
      }
    }
    out["data"] = std::move(data);
  }
  return out;
}
void read_json(const json::Value& value, FlightEvent& out) {
  out = read_flight_event(value);
}
json::Value write_json(Phase phase) {
  return json::Value(std::string(phase_name(phase)));
}

void read_json(const json::Value& value, Phase& out) {
  // The type is tested first because get_ref needs a string. `out` is assigned only once the name
  // is known, so a failure leaves it unchanged.
  if (!value.is_string()) throw json::Error("Phase", "", "expected a phase name");
  const auto phase = parse_phase(value.get_ref<const std::string&>());
  if (!phase) throw json::Error("Phase", "", "unknown phase name");
  out = *phase;
}

// Names are stored, not numbers, so the enum may be reordered, but renaming a code makes flights
// saved under the old name unreadable, since an unknown name throws.
void read_json(const json::Value& value, EventCode& out) {
  if (!value.is_string()) throw json::Error("EventCode", "", "expected an event code name");
  const auto code = parse_event_code(value.get_ref<const std::string&>());
  if (!code) throw json::Error("EventCode", "", "unknown event code name");
  out = *code;
}

}  // namespace tarnel
