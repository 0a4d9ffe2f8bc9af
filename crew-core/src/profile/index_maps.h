#pragma once
// Translation between this station's variable numbering and the host's. The
// host numbers the wire; every other station builds its maps from the host's
// Hello.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crew_core/common/result.h"
#include "crew_core/profile/profile.h"
#include "crew_core/profile/var_index.h"

namespace tarnel::crew {

using IndexMap = std::vector<std::optional<VarIndex>>;

struct IndexMaps {
  IndexMap local_to_peer;     // per local variable: the host's index, if shared
  IndexMap peer_to_local;     // per host variable: the local index, if shared
  std::uint32_t version = 0;  // the larger of the two profile versions

  friend bool operator==(const IndexMaps&, const IndexMaps&) = default;
};

// Two stations run different aircraft profiles.
struct DifferentAircraft {
  std::string mine;    // this station's profile name
  std::string theirs;  // the name in the peer's Hello

  friend bool operator==(const DifferentAircraft&, const DifferentAircraft&) = default;
};

// Matches the own profile against a received Hello's profile name, version
// and `get` names: each side's entry is the first position on the other side
// with the same name. Names are compared exactly. Positions a 16-bit index
// cannot reach (65,536 and beyond) are never matched, so no value can travel
// under a wrapped index.
Result<IndexMaps, DifferentAircraft> match_profiles(const Profile& own, std::string_view name,
                                                    std::uint32_t version,
                                                    const std::vector<std::string>& names);

IndexMap clone_index_map(const IndexMap& map);

// A peer's index in local terms: with maps through peer_to_local, without
// maps the index itself; absent when the variable is not shared or lies
// beyond the local table.
std::optional<VarIndex> peer_to_local_index(const IndexMaps* maps, std::size_t local_count,
                                            VarIndex peer);

// A local index in the host's terms for outgoing values: without maps the
// index itself; absent when the host has no such variable.
std::optional<VarIndex> local_to_peer_index(const IndexMaps* maps, VarIndex local);

}  // namespace tarnel::crew
