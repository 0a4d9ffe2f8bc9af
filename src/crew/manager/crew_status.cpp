/*
 * Turns crew status structs into the JSON the page reads. write_crew_status nests the session
 * view, the runtime status and the profile, calling write_links and write_profile_info for their
 * parts, while initial_engine_status builds the engine object a status can carry before an engine
 * has reported. Optional values become null, so their keys are present whether or not a value is
 * known.
 */
#include "crew/manager/crew_status.h"

namespace tarnel {
namespace {

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value write_links(const std::vector<LinkStatus>& links) {
  json::Value out = json::Value::array();
  for (const LinkStatus& l : links) {
    json::Value link = json::Value::object();
    link["peer"] = l.peer;
    link["kind"] = std::string(link_kind_text(l.kind));
    // Tests whether a round trip was measured, not its value: 0 ms is written as 0, and null means
    // none was measured.
    link["rttMs"] = l.rtt_ms ? json::Value(*l.rtt_ms) : json::Value(nullptr);
    link["open"] = l.open;
    out.push_back(std::move(link));
  }
  return out;
}

}  // namespace

ProfileInfo profile_info(const crew::Profile& profile) {
  // Filled by position in ProfileInfo's field order; name and label are both strings, so swapping
  // them would still compile.
  return {profile.name, profile.label, static_cast<std::uint64_t>(profile.vars.size()),
          profile.version, profile.name == "generic"};
}

json::Value initial_engine_status(MemberId me, MemberId holder,
                                  const std::vector<std::pair<MemberId, crew::Role>>& seats) {
  json::Value seat_list = json::Value::array();
  for (const auto& [member, role] : seats) {
    seat_list.push_back(json::Value::array({member, std::string(crew::role_name(role))}));
  }
  json::Value session = json::Value::object();
  session["me"] = me;
  session["authority"] = holder;
  session["seats"] = std::move(seat_list);
  session["pending_offer"] = nullptr;
  session["pending_request"] = nullptr;
  json::Value link = json::Value::object();
  link["rx_packets"] = 0;
  link["tx_packets"] = 0;
  // Null rather than 0, because no packet has arrived to take a time from.
  link["last_rx_ms"] = nullptr;
  json::Value out = json::Value::object();
  out["session"] = std::move(session);
  out["i_am_authority"] = holder == me;
  out["synced"] = false;
  out["snapped"] = false;
  out["attention"] = json::Value::array();
  out["unavailable"] = json::Value::array();
  out["wx"] = nullptr;
  out["zulu_drift_secs"] = nullptr;
  out["link"] = std::move(link);
  return out;
}

json::Value write_profile_info(const ProfileInfo& info) {
  json::Value out = json::Value::object();
  out["name"] = info.name;
  out["label"] = info.label;
  out["version"] = info.version;
  out["varCount"] = info.var_count;
  out["generic"] = info.generic;
  return out;
}

// The runtime's own authority and seats and the status's sequence are not written; the page finds
// holder and seats inside engine.
json::Value write_crew_status(const CrewStatus& status) {
  json::Value runtime = json::Value::object();
  runtime["engine"] = status.runtime.engine;
  runtime["links"] = write_links(status.runtime.links);
  runtime["ended"] = status.runtime.ended;
  runtime["error"] = optional_text(status.runtime.error);
  runtime["simWarning"] = optional_text(status.runtime.sim_warning);
  json::Value out = json::Value::object();
  out["session"] = write_crew_session_view(status.session);
  out["runtime"] = std::move(runtime);
  out["reconnecting"] = status.reconnecting;
  out["profile"] = write_profile_info(status.profile);
  return out;
}

}  // namespace tarnel
