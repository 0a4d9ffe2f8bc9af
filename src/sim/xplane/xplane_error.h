#pragma once
// How one X-Plane session ends, and the status the pilot then sees.
#include <optional>
#include <string>
#include <string_view>

#include "sim/sim_event.h"

namespace tarnel {

inline constexpr std::string_view kXplaneNotRunning =
    "X-Plane is not running. Checking again every 5 seconds.";
inline constexpr std::string_view kXplaneBlocked =
    "X-Plane is blocking connections. In X-Plane, open Settings, then Network, and turn off "
    "Disable Incoming Traffic.";
inline constexpr std::string_view kXplaneTooOld =
    "Tarnel DIDAD needs X-Plane 12.1.1 or later. Update X-Plane to connect.";

struct XplaneError {
  enum class Kind { NotRunning, Blocked, TooOld, Other };
  Kind kind = Kind::NotRunning;
  std::string text;  // only for Other: shown to the pilot unchanged

  static XplaneError not_running() { return {Kind::NotRunning, {}}; }
  static XplaneError blocked() { return {Kind::Blocked, {}}; }
  static XplaneError too_old() { return {Kind::TooOld, {}}; }
  static XplaneError other(std::string text) { return {Kind::Other, std::move(text)}; }
  friend bool operator==(const XplaneError&, const XplaneError&) = default;
};

// The outcome of a session: success (nullopt) or an error.
using SessionOutcome = std::optional<XplaneError>;

SimLink xplane_status_message(const SessionOutcome& outcome);

}  // namespace tarnel
