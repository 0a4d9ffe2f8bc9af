#pragma once
// What the front end sees of a crew session (CrewStatus), built by the crew manager and
// written to JSON once, where it leaves for the page (write_crew_status).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "crew/manager/crew_records.h"
#include "crew/rtc/peer_link.h"
#include "crew_core/authority/role.h"
#include "crew_core/profile/profile.h"

namespace tarnel {

struct LinkStatus {
  MemberId peer = 0;
  LinkKind kind = LinkKind::Unknown;
  std::optional<std::uint32_t> rtt_ms;
  bool open = false;
  friend bool operator==(const LinkStatus&, const LinkStatus&) = default;
};

// A runtime's status. `engine` is the engine's status as the page reads it; `authority` and
// `seats` repeat the holder and the seat list from it for the host's reports to the server.
struct RuntimeStatus {
  json::Value engine;
  MemberId authority = 0;
  std::vector<std::pair<MemberId, crew::Role>> seats;
  std::vector<LinkStatus> links;
  bool ended = false;
  std::optional<std::string> error;
  std::optional<std::string> sim_warning;
  friend bool operator==(const RuntimeStatus&, const RuntimeStatus&) = default;
};

struct ProfileInfo {
  std::string name;
  std::string label;
  std::uint64_t var_count = 0;
  std::uint32_t version = 0;
  bool generic = false;
  friend bool operator==(const ProfileInfo&, const ProfileInfo&) = default;
};

struct CrewStatus {
  RuntimeStatus runtime;
  CrewSessionView session;
  ProfileInfo profile;
  bool reconnecting = false;
  // Order of building, taken under the session lock: a status older than the one last
  // handed on is never shown after it.
  std::uint64_t sequence = 0;
};

ProfileInfo profile_info(const crew::Profile& profile);

// The engine's status before any engine traffic: the member table, who holds the
// controls, nothing synced, no counters.
json::Value initial_engine_status(MemberId me, MemberId holder,
                                  const std::vector<std::pair<MemberId, crew::Role>>& seats);

json::Value write_profile_info(const ProfileInfo& info);
// {"session","runtime","reconnecting","profile"}.
json::Value write_crew_status(const CrewStatus& status);

}  // namespace tarnel
