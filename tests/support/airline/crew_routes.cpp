/*
 * Keeps crew sessions, their members and the signals between them in memory, and answers the crew
 * endpoints from that model. A request is resolved to a pilot by its token, then to a session by
 * the path and to a membership in it, and most answers are the session as that member sees it.
 * Handlers and the test-side methods share one model and hold its mutex for their whole access,
 * because they work with pointers into its vectors. Ended sessions stay in the list with a flag,
 * so their members can still read the final state.
 */
#include "airline/crew_routes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

namespace tarnel::standin {
namespace {

using Clock = std::chrono::steady_clock;

// A member counts as online while it has polled within this time.
constexpr std::chrono::seconds kOnlineWindow{15};

// One pilot's place in a session. The host has peer 0, which the seat and leave rules test for.
struct Member {
  std::uint32_t peer = 0;
  std::string pilot;
  std::string seat;
  // Set on creating or joining and renewed only by polling for signals; other requests do not
  // count as being online.
  Clock::time_point last_seen;
};

// A message from one member to another. Ids come from one counter for all sessions, so within a
// session they rise but may have gaps.
struct Signal {
  std::int64_t id = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::string kind;
  std::string payload;
};

// The host is put in first and is never erased, so members[0] is the host for the whole life of a
// session, ended or not.
struct Session {
  std::string id;
  std::string code;
  bool ended = false;
  std::string aircraft_title;
  std::string profile_name;
  std::uint32_t authority = 0;
  std::vector<Member> members;
  // Only ever rises, so a peer id is not given out again after its member has left.
  std::uint32_t next_peer = 1;
  std::string created_at;
  std::optional<std::string> pirep_id;
  std::vector<std::int64_t> invited;
  // Latches: once a member reports a relayed link it stays true.
  bool relayed = false;
};

struct Pilot {
  std::string name;
  std::int64_t number = 0;
};

// Turns %XX into its byte and + into a space, so "cs%2F1" becomes "cs/1". A percent sign without
// two characters after it is copied as it stands: in "a%2" the sign is at index 1, and 1 + 2 is
// not below the length 3.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Reply error(int status, const char* text) {
  return Reply::json(status, json::dump(json::Value{{"error", text}}));
}

}  // namespace

struct StandinCrew::Model {
  StandinAirline* airline = nullptr;
  mutable std::mutex mu;
  std::map<std::string, Pilot> pilots;
  std::vector<Session> sessions;
  // Keyed by session id. Signals are appended in id order and are not removed when they are read.
  std::map<std::string, std::vector<Signal>> signals;
  std::int64_t next_signal = 1;
  std::string ice = R"({"iceServers":[],"ttlSecs":3600})";
  std::string id_prefix = "cs-";
  int serial = 0;

  // Tokens issued without a pilot (a hand run's sign-in) act as one pilot of their own.
  std::string pilot_of(const Request& r) const { return airline->pilot_of(r).value_or("pilot"); }

  // Returns a pointer into the vector, valid only until a session is added, so callers must hold
  // the mutex for as long as they use it.
  Session* find(const std::string& id) {
    for (Session& s : sessions)
      if (s.id == id) return &s;
    return nullptr;
  }
  static Member* member_of(Session& s, const std::string& pilot) {
    for (Member& m : s.members)
      if (m.pilot == pilot) return &m;
    return nullptr;
  }

  // Builds the session as JSON for one member: only the "me" part depends on who asks. A pilot not
  // registered through add_pilot is shown under its token name with a null number. Call with the
  // mutex held.
  json::Value view(const Session& s, const Member& me) const {
    json::Value members = json::Value::array();
    const auto now = Clock::now();
    for (const Member& m : s.members) {
      json::Value v = json::Value::object();
      v["peerId"] = m.peer;
      v["seat"] = m.seat;
      auto p = pilots.find(m.pilot);
      v["name"] = p != pilots.end() ? p->second.name : m.pilot;
      v["pilotNumber"] = p != pilots.end() ? json::Value(p->second.number) : json::Value(nullptr);
      // The limit is exclusive: a member who polled 14 seconds ago is online, one at exactly 15
      // seconds is not.
      v["online"] = now - m.last_seen < kOnlineWindow;
      members.push_back(std::move(v));
    }
    json::Value out = json::Value::object();
    out["id"] = s.id;
    out["code"] = s.code;
    out["state"] = s.ended ? "ENDED" : "OPEN";
    out["aircraftTitle"] = s.aircraft_title;
    out["profileName"] = s.profile_name;
    out["me"] = json::Value{{"peerId", me.peer}, {"seat", me.seat}};
    out["authorityPeer"] = s.authority;
    out["members"] = std::move(members);
    out["createdAt"] = s.created_at;
    out["pirepId"] = s.pirep_id ? json::Value(*s.pirep_id) : json::Value(nullptr);
    return out;
  }

  // The session of the path and the asker's membership in it; a reply when there is none.
  std::variant<std::pair<Session*, Member*>, Reply> locate(const Request& r) {
    auto pilot = pilot_of(r);
    Session* s = find(percent_decode(r.path_params.at(0)));
    if (!s) return error(404, "Crew session not found.");
    Member* m = member_of(*s, pilot);
    if (!m) return error(404, "Crew session not found.");
    return std::make_pair(s, m);
  }

  // The host's departure ends the session and keeps its member list; anyone else is removed from
  // the list.
  void leave(Session& s, const Member& m) {
    if (m.peer == 0) {
      s.ended = true;
      return;
    }
    // Copied first because m refers to an element of the vector being changed; erase_if moves
    // elements, so comparing against m itself could read another member's id.
    const std::uint32_t peer = m.peer;
    std::erase_if(s.members, [peer](const Member& x) { return x.peer == peer; });
  }
};

StandinCrew::StandinCrew(StandinAirline& airline) : model_(std::make_shared<Model>()) {
  model_->airline = &airline;
  auto model = model_;
  auto body_of = [](const Request& r) { return json::try_parse(r.body); };

  routes_.create = airline.api_route("POST", "/crew/sessions", [model, body_of](const Request& r) {
    auto body = body_of(r);
    if (!body || !body->is_object()) return error(400, "Bad body.");
    std::lock_guard lock(model->mu);
    auto pilot = model->pilot_of(r);
    Session s;
    ++model->serial;
    s.id = model->id_prefix + std::to_string(model->serial);
    char code[8];
    // The remainder keeps the code at six characters plus the terminator, within the buffer of
    // eight. Serial 7 gives CRW007, and serial 1001 gives CRW001 again, while the session id keeps
    // the full serial.
    std::snprintf(code, sizeof code, "CRW%03d", model->serial % 1000);
    s.code = code;
    s.aircraft_title = body->value("aircraftTitle", "");
    s.profile_name = body->value("profileName", "");
    if ((*body)["pirepId"].is_string()) s.pirep_id = (*body)["pirepId"].get<std::string>();
    for (const auto& n : (*body)["invitePilotNumbers"]) s.invited.push_back(n.get<std::int64_t>());
    s.created_at = "2026-12-16T12:00:00Z";
    s.members.push_back({0, pilot, "HOST", Clock::now()});
    model->sessions.push_back(s);
    // The view is made from the stored copy, since s is only the local one that was pushed.
    Session& stored = model->sessions.back();
    return Reply::json(200, json::dump(model->view(stored, stored.members[0])));
  });

  routes_.mine = airline.api_route("GET", "/crew/sessions/mine", [model](const Request& r) {
    std::lock_guard lock(model->mu);
    auto pilot = model->pilot_of(r);
    json::Value out = json::Value::object();
    out["session"] = nullptr;
    out["invites"] = json::Value::array();
    // An unregistered pilot gets -1, which stands for having no number to match against the
    // invitations.
    auto number = model->pilots.contains(pilot) ? model->pilots[pilot].number : -1;
    for (Session& s : model->sessions) {
      if (s.ended) continue;
      if (Member* m = Model::member_of(s, pilot)) {
        // Each open session the pilot belongs to overwrites the one before, so the most recently
        // created is reported. Membership is tested before the invitation, so a session already
        // joined is not also listed as an invite.
        out["session"] = model->view(s, *m);
      } else if (std::find(s.invited.begin(), s.invited.end(), number) != s.invited.end()) {
        json::Value invite = json::Value::object();
        invite["id"] = "inv-" + s.id;
        invite["code"] = s.code;
        invite["hostName"] = model->pilots[s.members[0].pilot].name;
        invite["aircraftTitle"] = s.aircraft_title;
        invite["createdAt"] = s.created_at;
        out["invites"].push_back(std::move(invite));
      }
    }
    return Reply::json(200, json::dump(out));
  });

  routes_
      .join = airline.api_route("POST", "/crew/sessions/join", [model, body_of](const Request& r) {
    auto body = body_of(r);
    if (!body || !body->is_object() || !(*body)["code"].is_string()) return error(400, "Bad body.");
    std::lock_guard lock(model->mu);
    auto pilot = model->pilot_of(r);
    const std::string code = (*body)["code"].get<std::string>();
    for (Session& s : model->sessions) {
      if (s.ended || s.code != code) continue;
      // Joining twice is harmless: an existing member keeps its peer id and seat and gets the
      // current view.
      Member* m = Model::member_of(s, pilot);
      if (!m) {
        // Only the host is present when the size is 1. If the copilot leaves and the host is alone
        // again, the next to join becomes COPILOT, with a new peer id; while an observer remains,
        // a newcomer is an OBSERVER.
        const bool first = s.members.size() == 1;
        s.members.push_back({s.next_peer++, pilot, first ? "COPILOT" : "OBSERVER", Clock::now()});
        // Taken after push_back, which may move the members to new storage.
        m = &s.members.back();
      }
      return Reply::json(200, json::dump(model->view(s, *m)));
    }
    return error(404, "No crew session with that code.");
  });

  routes_.session = airline.api_route("GET", "/crew/sessions/*", [model](const Request& r) {
    std::lock_guard lock(model->mu);
    auto found = model->locate(r);
    if (auto* reply = std::get_if<Reply>(&found)) return *reply;
    auto [s, m] = std::get<0>(found);
    return Reply::json(200, json::dump(model->view(*s, *m)));
  });

  routes_.ice = airline.api_route("GET", "/crew/sessions/*/ice", [model](const Request& r) {
    std::lock_guard lock(model->mu);
    auto found = model->locate(r);
    if (auto* reply = std::get_if<Reply>(&found)) return *reply;
    // The session is looked up only to check membership; the same ICE text serves all sessions.
    return Reply::json(200, model->ice);
  });

  routes_.signals_post =
      airline.api_route("POST", "/crew/sessions/*/signals", [model, body_of](const Request& r) {
        auto body = body_of(r);
        if (!body || !body->is_object() || !(*body)["to"].is_number_unsigned() ||
            !(*body)["kind"].is_string() || !(*body)["payload"].is_string()) {
          return error(400, "Bad body.");
        }
        std::lock_guard lock(model->mu);
        auto found = model->locate(r);
        if (auto* reply = std::get_if<Reply>(&found)) return *reply;
        auto [s, m] = std::get<0>(found);
        // The sender is taken from the asker's membership and not from the body, so a client
        // cannot choose its own "from".
        model->signals[s->id].push_back(
            {model->next_signal++, m->peer, (*body)["to"].get<std::uint32_t>(),
             (*body)["kind"].get<std::string>(), (*body)["payload"].get<std::string>()});
        return Reply::json(200, "{}");
      });

  routes_.signals_get =
      airline.api_route("GET", "/crew/sessions/*/signals", [model](const Request& r) {
        std::lock_guard lock(model->mu);
        auto found = model->locate(r);
        if (auto* reply = std::get_if<Reply>(&found)) return *reply;
        auto [s, m] = std::get<0>(found);
        auto after_text = r.query_value("after");
        if (!after_text) return error(400, "after is required.");
        const std::int64_t after = std::stoll(*after_text);
        // Renewed before the view is built, so the asker appears online in its own answer.
        m->last_seen = Clock::now();
        json::Value list = json::Value::array();
        for (const Signal& sig : model->signals[s->id]) {
          // With signals 3 and 5 addressed to this member, after=3 returns only 5, and after=0
          // returns both. Nothing is consumed, so repeating a poll with the same value returns the
          // same signals.
          if (sig.to != m->peer || sig.id <= after) continue;
          list.push_back(json::Value{
              {"id", sig.id}, {"from", sig.from}, {"kind", sig.kind}, {"payload", sig.payload}});
        }
        json::Value out = json::Value::object();
        out["signals"] = std::move(list);
        out["session"] = model->view(*s, *m);
        return Reply::json(200, json::dump(out));
      });

  // Makes the POST routes that change a session: it parses the body, locks, finds the asker's
  // membership, and runs apply on them. If apply returns a reply, that is sent as it is; otherwise
  // the changed session's view is the answer. The lock is already held inside apply, so apply must
  // not take it again.
  auto update = [&airline, model, body_of](const char* tail, auto apply) {
    return airline.api_route("POST", std::string("/crew/sessions/*/") + tail,
                             [model, body_of, apply](const Request& r) {
                               auto body = body_of(r);
                               if (!body || !body->is_object()) return error(400, "Bad body.");
                               std::lock_guard lock(model->mu);
                               auto found = model->locate(r);
                               if (auto* reply = std::get_if<Reply>(&found)) return *reply;
                               auto [s, m] = std::get<0>(found);
                               if (auto refused = apply(*model, *s, *m, *body)) return *refused;
                               return Reply::json(200, json::dump(model->view(*s, *m)));
                             });
  };
  using Refusal = std::optional<Reply>;
  routes_.transfer =
      update("transfer", [](Model&, Session& s, Member&, const json::Value& b) -> Refusal {
        if (!b["to"].is_number_unsigned()) return error(400, "Bad body.");
        s.authority = b["to"].get<std::uint32_t>();
        return std::nullopt;
      });
  routes_.seat =
      update("seat", [](Model&, Session& s, Member& me, const json::Value& b) -> Refusal {
        if (me.peer != 0) return error(403, "Only the host sets seats.");
        // A peerId that matches no member changes nothing, and the unchanged view is returned.
        // Without a seat in the body the member keeps its present one.
        for (Member& x : s.members)
          if (b["peerId"].is_number_unsigned() && x.peer == b["peerId"].get<std::uint32_t>())
            x.seat = b.value("seat", x.seat);
        return std::nullopt;
      });
  routes_.pirep = update("pirep", [](Model&, Session& s, Member&, const json::Value& b) -> Refusal {
    if (!b["pirepId"].is_string()) return error(400, "Bad body.");
    s.pirep_id = b["pirepId"].get<std::string>();
    return std::nullopt;
  });
  routes_.link = update("link", [](Model&, Session& s, Member&, const json::Value& b) -> Refusal {
    // A false or absent value leaves an earlier report in place.
    if (b.value("relayed", false)) s.relayed = true;
    return std::nullopt;
  });
  routes_.leave =
      update("leave", [](Model& model, Session& s, Member& m, const json::Value&) -> Refusal {
        model.leave(s, m);
        // A reply is returned even though the request succeeded, because m may have been erased
        // and the shared code would otherwise build a view from it.
        return Reply::json(200, "{}");
      });
}

StandinCrew::~StandinCrew() = default;

void StandinCrew::add_pilot(const std::string& pilot, const std::string& name,
                            std::int64_t number) {
  std::lock_guard lock(model_->mu);
  model_->pilots[pilot] = {name, number};
}

void StandinCrew::set_ice_servers(std::string json_text) {
  std::lock_guard lock(model_->mu);
  model_->ice = std::move(json_text);
}

void StandinCrew::set_id_prefix(std::string prefix) {
  std::lock_guard lock(model_->mu);
  // Existing sessions keep their ids and the serial runs on: after cs-1, the prefix "x/" makes the
  // next one x/2.
  model_->id_prefix = std::move(prefix);
}

std::vector<std::string> StandinCrew::session_ids() const {
  std::lock_guard lock(model_->mu);
  std::vector<std::string> out;
  // In order of creation, ended sessions included.
  for (const Session& s : model_->sessions) out.push_back(s.id);
  return out;
}

std::optional<json::Value> StandinCrew::host_view(const std::string& id) const {
  std::lock_guard lock(model_->mu);
  Session* s = model_->find(id);
  if (!s || s->members.empty() || s->members[0].peer != 0) return std::nullopt;
  return model_->view(*s, s->members[0]);
}

bool StandinCrew::relayed_reported(const std::string& id) const {
  std::lock_guard lock(model_->mu);
  Session* s = model_->find(id);
  return s && s->relayed;
}

std::size_t StandinCrew::signals_posted(const std::string& id, const std::string& kind) const {
  std::lock_guard lock(model_->mu);
  // Uses find instead of the index operator so that asking about an unknown session adds no entry.
  auto it = model_->signals.find(id);
  if (it == model_->signals.end()) return 0;
  return static_cast<std::size_t>(std::count_if(it->second.begin(), it->second.end(),
                                                [&](const Signal& s) { return s.kind == kind; }));
}

void StandinCrew::inject_signal(const std::string& id, std::uint32_t from, std::uint32_t to,
                                const std::string& kind, const std::string& payload) {
  std::lock_guard lock(model_->mu);
  // Takes its id from the same counter as posted signals, so a client's "after" value orders both
  // kinds together. It is also counted by signals_posted.
  model_->signals[id].push_back({model_->next_signal++, from, to, kind, payload});
}

void StandinCrew::end_session(const std::string& id) {
  std::lock_guard lock(model_->mu);
  // Has the same effect as the host leaving; an unknown id is ignored.
  if (Session* s = model_->find(id)) s->ended = true;
}

}  // namespace tarnel::standin
