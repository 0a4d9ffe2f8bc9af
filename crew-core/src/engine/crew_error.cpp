/*
 * Turns the engine's refusals into the English sentences shown to the crew. A CrewError holds one
 * of six refusal types, and std::visit picks the Message overload for the one it holds; a Denied
 * goes on to deny_reason_message for its sentence. The stream operator prints the same text, so
 * logs and the crew view agree.
 */
#include "crew_core/engine/crew_error.h"

namespace tarnel::crew {

std::string_view deny_reason_message(DenyReason reason) noexcept {
  switch (reason) {
    case DenyReason::HostOnly:
      return "only the host can do that";
    case DenyReason::HolderOnly:
      return "only the crew member holding the controls can do that";
    case DenyReason::ObserverCannotHold:
      return "an observer cannot hold the controls";
    case DenyReason::NoPendingOffer:
      return "there is no pending offer to answer";
    case DenyReason::NotInSession:
      return "that crew member is not in the session";
    case DenyReason::HostSeatNotGiven:
      return "the host's seat cannot be given to another crew member";
    case DenyReason::HostSeatFixed:
      return "the host's own seat cannot be changed";
  }
  // Reached only by a value outside the enumerators, which a cast from a number can produce.
  return "that crew member is not in the session";
}

namespace {
// There is one overload for each alternative of CrewError; a new alternative without one stops
// std::visit from compiling.
struct Message {
  std::string operator()(const Denied& d) const {
    return std::string(deny_reason_message(d.reason));
  }
  std::string operator()(const SimError& e) const {
    // For Unavailable, text is used as the variable's name; for other kinds it is used as the
    // error's description.
    if (e.kind == SimError::Kind::Unavailable) {
      return "variable " + e.text + " is not available in the loaded aircraft";
    }
    return "simulator error: " + e.text;
  }
  std::string operator()(const DifferentAircraft& d) const {
    return "crew member is flying " + d.theirs + ", this session is " + d.mine;
  }
  std::string operator()(const SeatForbidden&) const {
    return "your seat does not allow that right now";
  }
  std::string operator()(const NotHolder&) const {
    return "this station does not hold the controls";
  }
  std::string operator()(const NotAnEvent& e) const {
    return e.name + " is not an event and cannot be fired";
  }
};
}  // namespace

std::string crew_error_message(const CrewError& error) {
  return std::visit(Message{}, error);
}

std::ostream& operator<<(std::ostream& out, const CrewError& error) {
  return out << crew_error_message(error);
}

}  // namespace tarnel::crew
