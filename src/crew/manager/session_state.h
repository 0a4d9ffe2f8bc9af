#pragma once
// The open crew session as the crew manager keeps it in its session slot.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/watch.h"
#include "crew/manager/crew_records.h"
#include "crew/manager/crew_status.h"
#include "crew/manager/runtime_command.h"
#include "crew/rtc/peer_link.h"
#include "crew_core/profile/profile.h"

namespace tarnel {

struct SessionState {
  CrewSessionView session_view;
  crew::Profile aircraft_profile;
  std::optional<std::string> failed_pirep;
  RuntimeCommands commands;
  WatchReceiver<RuntimeStatus> status_rx;
  std::map<MemberId, std::shared_ptr<PeerLink>> peer_links;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::uint64_t generation = 0;
  bool reconnecting = false;
  bool relay_reported = false;
  bool pirep_posting = false;
  CrewSeat own_seat = CrewSeat::Host;
  // Which session this is, for the tasks started for it: a task finding another number in
  // the slot belongs to a session that is gone and stops.
  std::uint64_t serial = 0;
  // The session's background tasks stop once this says true or is dropped with the session.
  WatchSender<bool> abort;
};

}  // namespace tarnel
