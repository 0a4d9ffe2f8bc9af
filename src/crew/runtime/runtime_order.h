#pragma once
// What a crew runtime is told by the session that owns it: the pilot's crew actions, links
// to add or drop, the seats the server lists for the members, and the order to stop.
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "base/queue.h"
#include "crew/rtc/peer_link.h"
#include "crew_core/authority/role.h"

namespace tarnel {

struct RuntimeAction {
  enum class Kind : std::uint8_t {
    OfferControl,
    RequestControl,
    AcceptControl,
    DeclineControl,
    ForceTake,
    SetSeat,
    Resync,
    CopilotSet,
    CopilotFire
  };
  Kind kind = Kind::RequestControl;
  crew::MemberId to = 0;                   // OfferControl
  crew::MemberId who = 0;                  // SetSeat
  crew::Role seat = crew::Role::Observer;  // SetSeat
  std::uint16_t idx = 0;                   // CopilotSet, CopilotFire
  double value = 0;                        // CopilotSet
};

// A link to `peer`; a link already held for that member is closed.
struct RuntimeAddLink {
  crew::MemberId peer = 0;
  std::shared_ptr<LinkHandle> link;
  QueueReceiver<LinkEvent> events;
};

struct RuntimeRemoveLink {
  crew::MemberId peer = 0;
};

// The seat the server lists for each member: a member's Hello never gets a higher one.
struct RuntimeListedSeats {
  std::vector<std::pair<crew::MemberId, crew::Role>> seats;
};

struct RuntimeStop {};

using RuntimeOrder =
    std::variant<RuntimeAction, RuntimeAddLink, RuntimeRemoveLink, RuntimeListedSeats, RuntimeStop>;

}  // namespace tarnel
