#pragma once
// The epoch that marks one holder's tenure on every packet it sends.
// Followers compare epochs only for equality; the packing keeps them unique
// for as long as member ids stay below 65,536, so larger ids are refused
// when an engine is built.
#include <cstdint>

#include "crew_core/authority/role.h"

namespace tarnel::crew {

inline constexpr MemberId kMaxMemberId = 0xFFFF;

constexpr std::uint32_t make_epoch(MemberId me, std::uint32_t tenure) noexcept {
  return (me << 16) | (tenure & 0xFFFFu);
}

}  // namespace tarnel::crew
