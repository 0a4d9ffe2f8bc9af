/*
 * Maps each link state to its lowercase word, with "waiting" as the answer for a value outside the
 * enumeration.
 */
#include "sim/sim_event.h"

namespace tarnel {

std::string_view link_state_name(LinkState state) {
  switch (state) {
    case LinkState::Waiting:
      return "waiting";
    case LinkState::Connected:
      return "connected";
    case LinkState::Blocked:
      return "blocked";
    case LinkState::Unavailable:
      return "unavailable";
  }
  return "waiting";
}

}  // namespace tarnel
