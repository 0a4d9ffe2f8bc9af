/*
 * Keeps the flight in progress in the store as one JSON record, so that it can be loaded again
 * later. Saving goes through write_active_flight, which builds the text piece by piece from the
 * context, tracker, inbox and the remaining fields; loading goes through read_active_flight, which
 * takes the same keys back. The readers throw on a value they cannot accept, and
 * load_active_flight turns that into "no flight" after trying to set the record aside. Writer and
 * reader must therefore change together.
 */
#include "flight/active_flight.h"

#include <array>
#include <cstdio>

#include "base/json_reader.h"
#include "base/json_text.h"
#include "flight/record_reading.h"
#include "store/store.h"
#include "tracker/tracker_json.h"

namespace tarnel {
namespace {

// The position of a name is the enum's numeric value, in both directions: "PILOTEDGE" at index 2
// is read as the OnlineNetwork with value 2. Reordering this list alone would change what the
// names mean.
constexpr std::array<std::string_view, 4> kNetworks = {"OFFLINE", "VATSIM", "PILOTEDGE", "MFLY"};
// Indexed by UplinkKind in the same way, so a new kind needs its name at the matching position.
constexpr std::array<std::string_view, 5> kUplinkKinds = {"TELEX", "LOADSHEET", "WEATHER", "GATE",
                                                          "FREE_TEXT"};

// Finds the text in `names` and casts its index to E, so "WEATHER" in kUplinkKinds gives the kind
// with value 2. A value that is not a string ends in the same error as an unknown name.
template <class E, std::size_t N>
E enum_from(const json::Value& v, const std::array<std::string_view, N>& names, const char* what) {
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == text) return static_cast<E>(i);
  }
  // The key is left empty because this function does not know which field it reads;
  // InboxItem::from_json catches the error and adds "kind".
  throw json::Error(what, "", "unknown value");
}

}  // namespace

std::string_view online_network_name(OnlineNetwork n) noexcept {
  // There is no range check here: `n` must be one of the values 0 to 3 that kNetworks has names
  // for.
  return kNetworks[static_cast<std::size_t>(n)];
}

// The match is exact, including case, so "vatsim" gives nullopt; the caller decides whether that
// is an error.
std::optional<OnlineNetwork> parse_online_network(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kNetworks.size(); ++i)
    if (kNetworks[i] == text) return static_cast<OnlineNetwork>(i);
  return std::nullopt;
}

json::Value FlightContext::to_json() const {
  json::Value o = json::Value::object();
  // Absent values are written as null, so the key is present either way.
  auto opt = [](const auto& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  o["pirepId"] = pirep_id;
  o["callsign"] = callsign;
  o["flightNumber"] = flight_number;
  o["depIcao"] = dep_icao;
  o["arrIcao"] = arr_icao;
  o["altIcao"] = opt(alt_icao);
  o["aircraft"] = aircraft.to_json();
  o["simulator"] = std::string(simulator_name(simulator));
  o["simAircraft"] = sim_aircraft;
  o["network"] = std::string(online_network_name(network));
  o["schedOut"] = opt(sched_out);
  o["schedIn"] = opt(sched_in);
  o["plannedFuelKg"] = opt(planned_fuel_kg);
  o["cruiseLevel"] = opt(cruise_level);
  o["route"] = opt(route);
  o["depGate"] = opt(dep_gate);
  o["startedAtMs"] = started_at_ms;
  return o;
}

FlightContext FlightContext::from_json(const json::Value& value) {
  constexpr std::string_view kWhat = "FlightContext";
  // These are the 17 keys that to_json writes. A new field has to be added there, in this list and
  // in the reads below.
  const json::Value v =
      record_object(value,
                    {"pirepId", "callsign", "flightNumber", "depIcao", "arrIcao", "altIcao",
                     "aircraft", "simulator", "simAircraft", "network", "schedOut", "schedIn",
                     "plannedFuelKg", "cruiseLevel", "route", "depGate", "startedAtMs"},
                    kWhat);
  json::ObjectReader r(v, kWhat);
  FlightContext c;
  c.pirep_id = r.required<std::string>("pirepId");
  c.callsign = r.required<std::string>("callsign");
  c.flight_number = r.required<std::string>("flightNumber");
  c.dep_icao = r.required<std::string>("depIcao");
  c.arr_icao = r.required<std::string>("arrIcao");
  c.alt_icao = r.optional<std::string>("altIcao");
  c.aircraft = r.required<AircraftRef>("aircraft");
  const std::string sim = r.required<std::string>("simulator");
  const auto parsed_sim = parse_simulator(sim);
  // An unknown name fails the whole context instead of falling back to a default simulator; the
  // error names the key at fault.
  if (!parsed_sim) throw json::Error(std::string(kWhat), "simulator", "unknown simulator");
  c.simulator = *parsed_sim;
  c.sim_aircraft = r.required<std::string>("simAircraft");
  const auto network = parse_online_network(r.required<std::string>("network"));
  if (!network) throw json::Error(std::string(kWhat), "network", "unknown network");
  c.network = *network;
  c.sched_out = r.optional<std::string>("schedOut");
  c.sched_in = r.optional<std::string>("schedIn");
  c.planned_fuel_kg = r.optional<std::int64_t>("plannedFuelKg");
  c.cruise_level = r.optional<std::int64_t>("cruiseLevel");
  c.route = r.optional<std::string>("route");
  c.dep_gate = r.optional<std::string>("depGate");
  c.started_at_ms = r.required<std::int64_t>("startedAtMs");
  return c;
}

json::Value InboxItem::to_json() const {
  json::Value o = json::Value::object();
  o["id"] = id;
  o["kind"] = std::string(kUplinkKinds[static_cast<std::size_t>(kind)]);
  o["from"] = from;
  o["body"] = body;
  o["at"] = at;
  o["receivedAt"] = received_at;
  return o;
}

InboxItem InboxItem::from_json(const json::Value& v) {
  json::ObjectReader r(v, "InboxItem");
  InboxItem i;
  i.id = r.required<std::string>("id");
  try {
    i.kind = enum_from<UplinkKind>(r.required<json::Value>("kind"), kUplinkKinds, "InboxItem");
  } catch (const json::Error& e) {
    // Thrown again with the key, keeping only the reason of the inner error, so that the message
    // points to "kind".
    throw json::Error("InboxItem", "kind", e.reason());
  }
  i.from = r.required<std::string>("from");
  i.body = r.required<std::string>("body");
  i.at = r.required<std::string>("at");
  i.received_at = r.required<std::string>("receivedAt");
  return i;
}

// Appends the new items in their order, then drops from the front until kMaxInboxItems remain.
// With three items too many, the first three of the list go; a batch larger than the limit can
// push out its own first items as well.
void keep_uplinks(ActiveFlight& flight, std::vector<InboxItem> items) {
  for (auto& item : items) flight.inbox.push_back(std::move(item));
  // The sizes are unsigned, so the subtraction below is only right once this test has passed.
  if (flight.inbox.size() > kMaxInboxItems) {
    flight.inbox.erase(
        flight.inbox.begin(),
        flight.inbox.begin() + static_cast<std::ptrdiff_t>(flight.inbox.size() - kMaxInboxItems));
  }
}

// Writes the key and its array without a comma before it or braces around it, so the caller must
// place it inside an object. An empty inbox gives "inbox":[].
void write_inbox_entry(std::string& out, const std::vector<InboxItem>& inbox) {
  json_text::append_string(out, "inbox");
  out += ":[";
  for (std::size_t i = 0; i < inbox.size(); ++i) {
    if (i > 0) out += ',';
    out += json::dump(inbox[i].to_json());
  }
  out += ']';
}

// Builds the object by hand, joining parts that are already JSON text with fields appended
// directly. The keys must stay those that read_active_flight lists.
std::string write_active_flight(const ActiveFlight& f) {
  using namespace json_text;
  std::string out;
  out.reserve(128);
  out += "{\"ctx\":";
  out += json::dump(f.ctx.to_json());
  out += ",\"tracker\":";
  append_tracker(out, f.tracker);
  // Needed here because write_inbox_entry begins directly with its key.
  out += ',';
  write_inbox_entry(out, f.inbox);
  append_key(out, "pendingAcks");
  out += '[';
  for (std::size_t i = 0; i < f.pending_acks.size(); ++i) {
    if (i > 0) out += ',';
    append_string(out, f.pending_acks[i]);
  }
  out += ']';
  append_key(out, "filing");
  // Null means that no filing is stored; the reader takes it as an optional.
  if (f.filing) {
    out += write_complete_flight(*f.filing);
  } else {
    out += "null";
  }
  append_key(out, "lastPositionMs");
  append_int(out, f.last_position_ms);
  append_key(out, "lastPersistMs");
  append_int(out, f.last_persist_ms);
  append_key(out, "lastReportOkMs");
  if (f.last_report_ok_ms) {
    append_int(out, *f.last_report_ok_ms);
  } else {
    out += "null";
  }
  append_key(out, "lastError");
  append_opt_string(out, f.last_error);
  append_key(out, "lastSample");
  append_opt_sim_state(out, f.last_sample);
  out += '}';
  return out;
}

// Throws when the text is not JSON, a required key is missing or a value does not fit; no partly
// filled flight is returned. load_active_flight relies on this to notice an unreadable record.
ActiveFlight read_active_flight(std::string_view text) {
  constexpr std::string_view kWhat = "ActiveFlight";
  const json::Value doc = json::parse(text);
  const json::Value v =
      record_object(doc,
                    {"ctx", "tracker", "inbox", "pendingAcks", "filing", "lastPositionMs",
                     "lastPersistMs", "lastReportOkMs", "lastError", "lastSample"},
                    kWhat);
  json::ObjectReader r(v, kWhat);
  ActiveFlight f;
  f.ctx = r.required<FlightContext>("ctx");
  try {
    f.tracker = read_tracker(r.required<json::Value>("tracker"));
  } catch (const json::Error& e) {
    // read_tracker knows nothing of the record around it, so its error is wrapped with the outer
    // key to give the full path.
    throw e.nested("tracker", kWhat);
  }
  f.inbox = r.required<std::vector<InboxItem>>("inbox");
  f.pending_acks = r.required<std::vector<std::string>>("pendingAcks");
  f.filing = r.optional<CompleteFlight>("filing");
  f.last_position_ms = r.required<std::int64_t>("lastPositionMs");
  f.last_persist_ms = r.required<std::int64_t>("lastPersistMs");
  f.last_report_ok_ms = r.optional<std::int64_t>("lastReportOkMs");
  f.last_error = r.optional<std::string>("lastError");
  // An absent sample leaves last_sample empty, while one that is present but malformed fails the
  // whole read.
  if (std::optional<json::Value> sample = r.optional<json::Value>("lastSample")) {
    try {
      f.last_sample = read_sim_state(*sample);
    } catch (const json::Error& e) {
      throw e.nested("lastSample", kWhat);
    }
  }
  return f;
}

void save_active_flight(Store& store, const ActiveFlight& flight) {
  // The text is complete before the store is touched, so an exception while writing leaves the
  // stored record as it was.
  const std::string text = write_active_flight(flight);
  (void)store.kv_put(kActiveFlightKey, text);
}

// Gives nullopt both when nothing is saved and when the record cannot be read. In the second case
// the text is first copied to kUnreadableFlightKey, and the active key is deleted only if that
// copy succeeded, so a failed copy does not remove the record.
std::optional<ActiveFlight> load_active_flight(Store& store) {
  std::optional<std::string> text = store.kv_get(kActiveFlightKey);
  if (!text) return std::nullopt;
  try {
    return read_active_flight(*text);
  } catch (const std::exception& e) {
    // Keep the flight's record for whoever looks into it; a new flight must
    // not overwrite it. The error names keys, never values.
    const bool kept =
        store.kv_put(kUnreadableFlightKey, *text).ok() && store.kv_delete(kActiveFlightKey).ok();
    // The note about the kept copy is added only when both the copy and the delete succeeded.
    std::fprintf(stderr, "tarnel: the saved flight could not be read (%s)%s\n", e.what(),
                 kept ? "; kept as \"active_flight_unreadable\"" : "");
    return std::nullopt;
  }
}

}  // namespace tarnel
