/*
 * Wraps a Responder in the callbacks the crew manager expects: the typed result is written to JSON
 * for a success answer, and a failure passes on its sentence. An absent status or session becomes
 * an explicit null, so the page finds the same keys in both cases.
 */
#include "crew/manager/crew_answers.h"

#include <utility>

namespace tarnel {

json::Value crew_status_json(const std::optional<CrewStatus>& status) {
  return status ? write_crew_status(*status) : json::Value(nullptr);
}

json::Value crew_mine_json(const CrewMine& mine) {
  json::Value invites = json::Value::array();
  for (const CrewInviteView& i : mine.invites) invites.push_back(write_crew_invite_view(i));
  json::Value out = json::Value::object();
  out["session"] = mine.session ? write_crew_session_view(*mine.session) : json::Value(nullptr);
  out["invites"] = std::move(invites);
  return out;
}

CrewStatusDone answer_crew_status(Responder done) {
  // The callback owns the Responder and answers through one branch per call; the early return
  // keeps a success from also reporting a failure.
  return [done = std::move(done)](Result<CrewStatus, std::string> r) {
    if (r.ok()) return done(Answer::success(write_crew_status(*r)));
    done(Answer::failure(r.error()));
  };
}

CrewMineDone answer_crew_mine(Responder done) {
  return [done = std::move(done)](Result<CrewMine, std::string> r) {
    if (r.ok()) return done(Answer::success(crew_mine_json(*r)));
    done(Answer::failure(r.error()));
  };
}

CrewDone answer_crew_done(Responder done) {
  return [done = std::move(done)](std::optional<std::string> failure) {
    if (failure) return done(Answer::failure(std::move(*failure)));
    done(Answer::success());
  };
}

}  // namespace tarnel
