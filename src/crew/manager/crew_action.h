#pragma once
// A control action of the pilot (the argument of crew_action), read strictly by its "kind".
#include <cstdint>
#include <string>
#include <variant>

#include "base/json.h"
#include "crew/manager/crew_records.h"

namespace tarnel {

struct CrewAction {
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
  MemberId to = 0;                     // OfferControl
  MemberId who = 0;                    // SetSeat
  CrewSeat seat = CrewSeat::Observer;  // SetSeat
  std::uint16_t idx = 0;               // CopilotSet, CopilotFire
  double value = 0;                    // CopilotSet
  friend bool operator==(const CrewAction&, const CrewAction&) = default;
};

// The action, or the reason it cannot be read ("missing field seat", ...).
std::variant<CrewAction, std::string> read_crew_action(const json::Value& value);

}  // namespace tarnel
