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
  HostSeatNotGiven = 5,  // a seat change that would make another member the host
  HostSeatFixed = 6,     // a seat change of the host's own station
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
// A fire request for a variable whose class is not `event`: firing it would run the
// variable's read name as simulator code on the holder.
struct NotAnEvent {
  std::string name;  // the variable's `get`
  friend bool operator==(const NotAnEvent&, const NotAnEvent&) = default;
};

using CrewError =
    std::variant<Denied, SimError, DifferentAircraft, SeatForbidden, NotHolder, NotAnEvent>;

// The sentence for the crew view.
std::string crew_error_message(const CrewError& error);
std::ostream& operator<<(std::ostream& out, const CrewError& error);

}  // namespace tarnel::crew
