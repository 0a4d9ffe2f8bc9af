#pragma once
// What the crew view shows of one station's engine: membership, holder,
// sync health, unavailable variables, weather, clock drift, link counters.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crew_core/authority/role.h"
#include "crew_core/engine/weather.h"
#include "crew_core/profile/var_index.h"

namespace tarnel::crew {

struct Health {
  enum class Kind : std::uint8_t { Ok = 0, Converging = 1, Desynced = 2, Unavailable = 3 };
  Kind kind = Kind::Ok;
  std::uint8_t tries = 0;  // Converging only

  friend bool operator==(const Health&, const Health&) = default;
};

struct AttentionEntry {
  VarIndex idx = 0;
  std::string name;
  Health health;

  friend bool operator==(const AttentionEntry&, const AttentionEntry&) = default;
};

struct SessionStatus {
  MemberId me = 0;
  MemberId authority = 0;
  std::vector<std::pair<MemberId, Role>> seats;  // ascending member id
  std::optional<MemberId> pending_offer;
  std::optional<MemberId> pending_request;

  friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

struct LinkCounters {
  std::uint64_t rx_packets = 0;
  std::uint64_t tx_packets = 0;
  std::optional<std::uint64_t> last_rx_ms;

  friend bool operator==(const LinkCounters&, const LinkCounters&) = default;
};

struct EngineStatus {
  SessionStatus session;
  bool i_am_authority = false;
  bool synced = false;
  bool snapped = false;
  std::vector<AttentionEntry> attention;
  std::vector<std::string> unavailable;
  std::optional<WxStatus> wx;
  std::optional<std::int64_t> zulu_drift_secs;
  LinkCounters link;

  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

// The JSON text of the status, keys in the order above:
// {"session":{"me":0,"authority":0,"seats":[[0,"Host"]],"pending_offer":null,
//  "pending_request":null},"i_am_authority":true,...,"link":{"rx_packets":0,...}}
std::string engine_status_json(const EngineStatus& status);

}  // namespace tarnel::crew
