/*
 * Builds and applies the two tables that translate variable indexes between stations.
 * match_profiles hashes the names of each side once and looks up every name of the other side, so
 * both tables come from the same exact-name rule and an unmatched entry stays empty. The two
 * lookup functions take a null table pointer to mean that both sides number alike.
 */
#include "crew_core/profile/index_maps.h"

#include <algorithm>
#include <unordered_map>

namespace tarnel::crew {

namespace {

// First position of each name among the first 65,536 entries. A hash map
// gives the same answer as scanning from the front, in linear time.
template <typename GetName>
std::unordered_map<std::string_view, VarIndex> first_positions(std::size_t count,
                                                               GetName&& name_at) {
  const std::size_t reachable = std::min(count, kMaxVarIndexCount);
  std::unordered_map<std::string_view, VarIndex> positions;
  positions.reserve(reachable);
  for (std::size_t i = 0; i < reachable; ++i) {
    // try_emplace leaves an existing entry alone, which keeps the first position of a repeated
    // name. The keys are views, so the map must not outlive the strings.
    positions.try_emplace(name_at(i), static_cast<VarIndex>(i));
  }
  return positions;
}

}  // namespace

Result<IndexMaps, DifferentAircraft> match_profiles(const Profile& own, std::string_view name,
                                                    std::uint32_t version,
                                                    const std::vector<std::string>& names) {
  if (name != own.name) return fail(DifferentAircraft{own.name, std::string(name)});

  const auto own_positions = first_positions(
      own.vars.size(), [&](std::size_t i) -> std::string_view { return own.vars[i].get; });
  const auto peer_positions =
      first_positions(names.size(), [&](std::size_t i) -> std::string_view { return names[i]; });

  IndexMaps maps;
  maps.peer_to_local.reserve(names.size());
  // With own names A, B and peer names B, C, B, peer_to_local becomes 1, none, 1 and local_to_peer
  // becomes none, 0.
  for (const std::string& n : names) {
    auto it = own_positions.find(n);
    maps.peer_to_local.push_back(it == own_positions.end() ? std::nullopt
                                                           : std::optional(it->second));
  }
  maps.local_to_peer.reserve(own.vars.size());
  for (const ProfileVar& v : own.vars) {
    auto it = peer_positions.find(v.get);
    maps.local_to_peer.push_back(it == peer_positions.end() ? std::nullopt
                                                            : std::optional(it->second));
  }
  maps.version = std::max(own.version, version);
  return maps;
}

IndexMap clone_index_map(const IndexMap& map) {
  return map;
}

std::optional<VarIndex> peer_to_local_index(const IndexMaps* maps, std::size_t local_count,
                                            VarIndex peer) {
  std::optional<VarIndex> local = peer;
  if (maps) {
    if (peer >= maps->peer_to_local.size()) return std::nullopt;
    local = maps->peer_to_local[peer];
  }
  // This also bounds the index when there are no maps, since a peer's index may exceed the local
  // table.
  if (!local || *local >= local_count) return std::nullopt;
  return local;
}

std::optional<VarIndex> local_to_peer_index(const IndexMaps* maps, VarIndex local) {
  if (!maps) return local;
  if (local >= maps->local_to_peer.size()) return std::nullopt;
  return maps->local_to_peer[local];
}

}  // namespace tarnel::crew
