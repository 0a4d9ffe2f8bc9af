#pragma once
// What a crew runtime reports: its engine's status, each link's health, whether it has
// ended, the last refusal or failure, and the simulator's warning. The crew status the
// page sees carries it as its "runtime" object (runtime_report_json).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "crew/rtc/peer_link.h"
#include "crew_core/engine/engine_status.h"

namespace tarnel {

struct RuntimeLinkReport {
  crew::MemberId peer = 0;
  LinkKind kind = LinkKind::Unknown;
  std::optional<std::uint32_t> rtt_ms;  // none until the first pong
  bool open = false;
  friend bool operator==(const RuntimeLinkReport&, const RuntimeLinkReport&) = default;
};

struct RuntimeReport {
  crew::EngineStatus engine;
  std::vector<RuntimeLinkReport> links;  // ascending member id
  bool ended = false;
  std::optional<std::string> error;
  std::optional<std::string> sim_warning;
  friend bool operator==(const RuntimeReport&, const RuntimeReport&) = default;
};

// {"engine": {...}, "links": [{"peer","kind","rttMs","open"}], "ended", "error",
// "simWarning"}, absent values as null.
json::Value runtime_report_json(const RuntimeReport& report);

}  // namespace tarnel
