#pragma once
// The crew session manager: the one shared-cockpit session this station can be in, and the
// crew commands that open, leave and act on it. Statuses are typed records; the command
// surface writes them to JSON.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "crew/manager/crew_action.h"
#include "crew/manager/crew_records.h"
#include "crew/manager/crew_status.h"

namespace tarnel {

// Called with every status the front end must see, none when there is no session.
using SessionListener = std::function<void(const std::optional<CrewStatus>& status)>;
using CrewStatusDone = std::function<void(Result<CrewStatus, std::string>)>;
using CrewMineDone = std::function<void(Result<CrewMine, std::string>)>;
// None on success, otherwise the failure sentence.
using CrewDone = std::function<void(std::optional<std::string> failure)>;

class CrewManager {
 public:
  virtual ~CrewManager() = default;
  virtual void set_session_listener(std::shared_ptr<const SessionListener> listener) = 0;
  // The status last handed to the listener.
  virtual std::optional<CrewStatus> crew_status_snapshot() = 0;
  // The warning of the simulator interface a session gets (the status's simWarning), for
  // the lobby: none when it has none.
  virtual std::optional<std::string> sim_warning() = 0;
  // Links the active flight's PIREP to the session this station hosts; never waits.
  virtual void attach_crew_pirep(std::optional<std::string> pirep_id) = 0;
  // Queues the action for the session's runtime without waiting: none when queued,
  // otherwise the failure sentence.
  virtual std::optional<std::string> crew_action(const CrewAction& action) = 0;

  // Task bodies: `done` is called once, from a task.
  virtual void crew_create(std::optional<std::string> pirep_id,
                           std::vector<std::int64_t> invite_pilot_numbers, CrewStatusDone done) = 0;
  virtual void crew_join(std::string code, CrewStatusDone done) = 0;
  virtual void crew_leave(CrewDone done) = 0;
  virtual void crew_invites(CrewMineDone done) = 0;
};

}  // namespace tarnel
