#pragma once
// The simulator's UTC clock: read on the holder, compared and set on the
// followers.
#include <cstdint>
#include <optional>

#include "crew_core/common/result.h"
#include "crew_core/engine/sim_interface.h"
#include "crew_core/packet/samples.h"

namespace tarnel::crew {

Result<ZuluTime, SimError> read_zulu_time(SimInterface& sim);

// The holder's clock minus the local one in seconds, every year counted as
// 366 days.
std::int64_t zulu_drift(const ZuluTime& holder, const ZuluTime& local);

// A holder time that names no real moment (day outside 1..366, seconds past
// the end of a day) is not applied.
bool is_valid_zulu(const ZuluTime& t);

// Whether a follower with `drift` sets its clock now: a drift beyond 20 s is
// set in the first seconds of a minute, one of a minute or more at once, and
// never twice within a second.
bool clock_set_due(std::int64_t drift, const ZuluTime& holder,
                   std::optional<std::uint64_t> last_set, std::uint64_t now);

// Sets the simulator clock to the holder's minute; the first failure stops.
Result<void, SimError> set_zulu_time(SimInterface& sim, const ZuluTime& holder);

}  // namespace tarnel::crew
