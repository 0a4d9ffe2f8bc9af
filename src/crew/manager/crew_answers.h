#pragma once
// The crew manager's typed results as the page receives them: statuses and the pilot's
// sessions written to JSON here, once, on their way out.
#include <optional>

#include "base/answer.h"
#include "crew/manager/crew_manager.h"

namespace tarnel {

// The CrewStatus as JSON, null when there is none.
json::Value crew_status_json(const std::optional<CrewStatus>& status);
// {"session": view or null, "invites": [...]}.
json::Value crew_mine_json(const CrewMine& mine);

CrewStatusDone answer_crew_status(Responder done);
CrewMineDone answer_crew_mine(Responder done);
CrewDone answer_crew_done(Responder done);

}  // namespace tarnel
