// The stand-in airline's crew session endpoints, for two or more stations signed in as
// different pilots (StandinAirline::issue_refresh_token_for / issue_access_token_for; a
// token issued without a pilot acts as the pilot "pilot"):
//
//   POST /crew/sessions                 create: the asker is the host, member 0
//   GET  /crew/sessions/mine            the asker's open session and invitations
//   POST /crew/sessions/join            by code: the next member id, seat COPILOT for the
//                                       first member, OBSERVER after
//   GET  /crew/sessions/{id}            the view as the asker sees it
//   GET  /crew/sessions/{id}/ice        the ICE servers (set_ice_servers)
//   POST /crew/sessions/{id}/signals    {to, kind, payload}, kept with from = the asker
//   GET  /crew/sessions/{id}/signals?after=N   the asker's signals with ids above N, and the view
//   POST /crew/sessions/{id}/transfer, /seat, /pirep, /link, /leave   update the session; the
//                                       host's leave ends it (ENDED), a member's removes it
//
// The {id} segment is percent-decoded, so ids with "/", "?" or spaces (set_id_prefix) work
// for a client that encodes them. Members are reported online while they poll. Scripted
// failures: the routes' queues (routes.signals_get.fail_once(Reply::json(404, "{}"))).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "airline/airline.h"
#include "base/json.h"

namespace tarnel::standin {

struct CrewRoutes {
  Route create;
  Route mine;
  Route join;
  Route session;
  Route ice;
  Route signals_post;
  Route signals_get;
  Route transfer;
  Route seat;
  Route pirep;
  Route link;
  Route leave;
};

class StandinCrew {
 public:
  explicit StandinCrew(StandinAirline& airline);
  ~StandinCrew();

  // A pilot as named in its tokens, with the display name and airline number shown.
  void add_pilot(const std::string& pilot, const std::string& name, std::int64_t number);
  // The answer of the ICE endpoint, as JSON text (default: no servers).
  void set_ice_servers(std::string json_text);
  // Session ids start with this text (default "cs-").
  void set_id_prefix(std::string prefix);

  CrewRoutes& routes() { return routes_; }

  // Observations and scripted events, by session id (as the server made it).
  std::vector<std::string> session_ids() const;
  // The view as the host sees it; none for an unknown id.
  std::optional<json::Value> host_view(const std::string& id) const;
  bool relayed_reported(const std::string& id) const;
  // Signals posted so far of that kind, to anyone.
  std::size_t signals_posted(const std::string& id, const std::string& kind) const;
  // A signal as if `from` had posted it.
  void inject_signal(const std::string& id, std::uint32_t from, std::uint32_t to,
                     const std::string& kind, const std::string& payload);
  void end_session(const std::string& id);

  struct Model;

 private:
  std::shared_ptr<Model> model_;
  CrewRoutes routes_;
};

}  // namespace tarnel::standin
