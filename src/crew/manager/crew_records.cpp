/*
 * Converts the crew session records between JSON and their C++ types. The from_json functions read
 * what the server answers, going through ObjectReader and the small seat and state readers, and
 * throw json::Error on a value they cannot accept. The write functions go the other way for the
 * page. Both directions share the seat words, so a seat read from the server is written back as
 * the same word.
 */
#include "crew/manager/crew_records.h"

#include "base/json_reader.h"

namespace tarnel {
namespace {

// The field name is left empty because this reader does not know which key it serves;
// required_with adds it.
CrewSeat read_seat(const json::Value& v) {
  if (!v.is_string()) throw json::Error("CrewSeat", "", "expected a seat word");
  auto seat = parse_crew_seat(v.get_ref<const std::string&>());
  if (!seat) throw json::Error("CrewSeat", "", "unknown seat word");
  return *seat;
}

// A value that is not a string equals neither word, so it ends in the same error as an unknown
// one.
CrewSessionState read_state(const json::Value& v) {
  if (v == "OPEN") return CrewSessionState::Open;
  if (v == "ENDED") return CrewSessionState::Ended;
  throw json::Error("CrewSessionState", "", "unknown state word");
}

// A required key read by a reader of its own.
template <class F>
auto required_with(const json::ObjectReader& r, const char* key, F read) {
  // The value is taken as plain JSON first, so that read can apply its own rules to it.
  json::Value v = r.required<json::Value>(key);
  // Null is itself a JSON value, so it needs its own test; here it counts as a missing key.
  if (v.is_null()) throw json::Error("", key, "missing");
  try {
    return read(v);
  } catch (const json::Error& e) {
    // Rethrown with the key, so that a bad seat word is reported under "seat" and not without a
    // place.
    throw e.nested(key);
  }
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

const char* crew_seat_word(CrewSeat seat) {
  switch (seat) {
    case CrewSeat::Host:
      return "HOST";
    case CrewSeat::Copilot:
      return "COPILOT";
    case CrewSeat::Observer:
      return "OBSERVER";
  }
  // Reached only by a number outside the three enumerators, for example from a cast; it is written
  // as the observer seat.
  return "OBSERVER";
}

// The match is exact and case-sensitive: "HOST" is a seat, "host" gives nullopt.
std::optional<CrewSeat> parse_crew_seat(std::string_view word) {
  if (word == "HOST") return CrewSeat::Host;
  if (word == "COPILOT") return CrewSeat::Copilot;
  if (word == "OBSERVER") return CrewSeat::Observer;
  return std::nullopt;
}

CrewSessionMe CrewSessionMe::from_json(const json::Value& v) {
  json::ObjectReader r(v, "CrewSessionMe");
  CrewSessionMe me;
  me.peer_id = r.required<std::uint32_t>("peerId");
  me.seat = required_with(r, "seat", read_seat);
  return me;
}

CrewMemberView CrewMemberView::from_json(const json::Value& v) {
  json::ObjectReader r(v, "CrewMemberView");
  CrewMemberView m;
  m.peer_id = r.required<std::uint32_t>("peerId");
  m.seat = required_with(r, "seat", read_seat);
  m.name = r.required<std::string>("name");
  // The pilot number may be absent, and is then written to the page as null; the other member
  // fields are required.
  m.pilot_number = r.optional<std::int64_t>("pilotNumber");
  m.online = r.required<bool>("online");
  return m;
}

// The nested me and members are read by their own from_json, so one unreadable member makes the
// whole view fail instead of being left out of the list.
CrewSessionView CrewSessionView::from_json(const json::Value& v) {
  json::ObjectReader r(v, "CrewSessionView");
  CrewSessionView s;
  s.id = r.required<std::string>("id");
  s.code = r.required<std::string>("code");
  s.state = required_with(r, "state", read_state);
  s.aircraft_title = r.required<std::string>("aircraftTitle");
  s.profile_name = r.required<std::string>("profileName");
  s.me = r.required<CrewSessionMe>("me");
  s.authority_peer = r.required<std::uint32_t>("authorityPeer");
  s.members = r.required<std::vector<CrewMemberView>>("members");
  s.created_at = r.required<std::string>("createdAt");
  s.pirep_id = r.optional<std::string>("pirepId");
  return s;
}

CrewInviteView CrewInviteView::from_json(const json::Value& v) {
  json::ObjectReader r(v, "CrewInviteView");
  CrewInviteView i;
  i.id = r.required<std::string>("id");
  i.code = r.required<std::string>("code");
  i.host_name = r.required<std::string>("hostName");
  i.aircraft_title = r.required<std::string>("aircraftTitle");
  i.created_at = r.required<std::string>("createdAt");
  return i;
}

CrewMine CrewMine::from_json(const json::Value& v) {
  json::ObjectReader r(v, "CrewMine");
  CrewMine m;
  // No session is a normal answer for a pilot who is in none, but invites must be present, if only
  // as an empty array.
  m.session = r.optional<CrewSessionView>("session");
  m.invites = r.required<std::vector<CrewInviteView>>("invites");
  return m;
}

CrewSignalIn CrewSignalIn::from_json(const json::Value& v) {
  json::ObjectReader r(v, "CrewSignalIn");
  CrewSignalIn s;
  s.id = r.required<std::int64_t>("id");
  s.from = r.required<std::uint32_t>("from");
  // The key itself must be there and hold a string; only the word in it may be unknown.
  s.kind = parse_signal_kind(r.required<std::string>("kind"));
  s.payload = r.required<std::string>("payload");
  return s;
}

CrewSignals CrewSignals::from_json(const json::Value& v) {
  json::ObjectReader r(v, "CrewSignals");
  CrewSignals s;
  s.signals = r.required<std::vector<CrewSignalIn>>("signals");
  // The session is required with each batch, so an unreadable view also loses the signals that
  // came with it.
  s.session = r.required<CrewSessionView>("session");
  return s;
}

// The nested objects are built first and then moved into place, which avoids copying the member
// list.
json::Value write_crew_session_view(const CrewSessionView& view) {
  json::Value members = json::Value::array();
  for (const CrewMemberView& m : view.members) {
    json::Value member = json::Value::object();
    member["peerId"] = m.peer_id;
    member["seat"] = crew_seat_word(m.seat);
    member["name"] = m.name;
    member["pilotNumber"] = m.pilot_number ? json::Value(*m.pilot_number) : json::Value(nullptr);
    member["online"] = m.online;
    members.push_back(std::move(member));
  }
  json::Value me = json::Value::object();
  me["peerId"] = view.me.peer_id;
  me["seat"] = crew_seat_word(view.me.seat);
  json::Value out = json::Value::object();
  out["id"] = view.id;
  out["code"] = view.code;
  // A state other than Open is written as "ENDED"; a new state would need a word here and in
  // read_state.
  out["state"] = view.state == CrewSessionState::Open ? "OPEN" : "ENDED";
  out["aircraftTitle"] = view.aircraft_title;
  out["profileName"] = view.profile_name;
  out["me"] = std::move(me);
  out["authorityPeer"] = view.authority_peer;
  out["members"] = std::move(members);
  out["createdAt"] = view.created_at;
  out["pirepId"] = optional_text(view.pirep_id);
  return out;
}

// All five fields are plain text that from_json requires, so no null can appear here.
json::Value write_crew_invite_view(const CrewInviteView& invite) {
  json::Value out = json::Value::object();
  out["id"] = invite.id;
  out["code"] = invite.code;
  out["hostName"] = invite.host_name;
  out["aircraftTitle"] = invite.aircraft_title;
  out["createdAt"] = invite.created_at;
  return out;
}

}  // namespace tarnel
