#pragma once
// The engine's refusals, each with the fixed English sentence the crew view
// shows unchanged.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "crew_core/engine/sim_error.h"
#include "crew_core/profile/index_maps.h"

namespace tarnel::crew {

// Refusals of the control hand-over.
enum class DenyReason : std::uint8_t {
  HostOnly = 0,
  HolderOnly = 1,
  ObserverCannotHold = 2,
  NoPendingOffer = 3,
  NotInSession = 4,
};

std::string_view deny_reason_message(DenyReason reason) noexcept;

struct Denied {
  DenyReason reason;
  friend bool operator==(const Denied&, const Denied&) = default;
};
struct SeatForbidden {
  friend bool operator==(const SeatForbidden&, const SeatForbidden&) = default;
};
struct NotHolder {
  friend bool operator==(const NotHolder&, const NotHolder&) = default;
};

using CrewError = std::variant<Denied, SimError, DifferentAircraft, SeatForbidden, NotHolder>;

// The sentence for the crew view.
std::string crew_error_message(const CrewError& error);
std::ostream& operator<<(std::ostream& out, const CrewError& error);

}  // namespace tarnel::crew
