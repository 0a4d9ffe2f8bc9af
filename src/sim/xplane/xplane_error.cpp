/*
 * Turns a session's outcome into the link status for the pilot. A session that ended without an
 * error gives the same status as X-Plane not running, since in both cases the link is waiting for
 * it again.
 */
#include "sim/xplane/xplane_error.h"

namespace tarnel {

SimLink xplane_status_message(const SessionOutcome& outcome) {
  if (!outcome) return {std::string(kXplaneNotRunning), Simulator::Xplane, LinkState::Waiting};
  switch (outcome->kind) {
    case XplaneError::Kind::NotRunning:
      return {std::string(kXplaneNotRunning), Simulator::Xplane, LinkState::Waiting};
    case XplaneError::Kind::Blocked:
      return {std::string(kXplaneBlocked), Simulator::Xplane, LinkState::Blocked};
    case XplaneError::Kind::TooOld:
      return {std::string(kXplaneTooOld), Simulator::Xplane, LinkState::Unavailable};
    case XplaneError::Kind::Other:
      break;
  }
  return {outcome->text, Simulator::Xplane, LinkState::Waiting};
}

}  // namespace tarnel
