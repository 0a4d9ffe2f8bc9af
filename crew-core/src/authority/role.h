#pragma once
// Who a station is in a crew session and what it may do there.
#include <cstdint>
#include <string_view>

namespace tarnel::crew {

// A station of a crew session, numbered by the session; 0 is the host station.
using MemberId = std::uint32_t;

// Host may take and give the controls and set roles; Copilot may receive the
// controls; Observer never holds them nor writes variables.
enum class Role : std::uint8_t { Host = 0, Copilot = 1, Observer = 2 };

constexpr std::string_view role_name(Role role) noexcept {
  switch (role) {
    case Role::Host:
      return "Host";
    case Role::Copilot:
      return "Copilot";
    case Role::Observer:
      return "Observer";
  }
  return "Observer";
}

}  // namespace tarnel::crew
