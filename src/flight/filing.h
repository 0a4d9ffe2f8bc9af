#pragma once
// Building the flight report from the tracked flight and the pilot's input.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "flight/active_flight.h"

namespace tarnel {

// The report of a flight on block, or the sentence that refuses it (a mark
// missing, a delay code not of the list). `events` are the waiting event rows.
Result<CompleteFlight, std::string> build_filing(const ActiveFlight& flight,
                                                 const std::optional<std::string>& notes,
                                                 const std::optional<std::string>& delay_code,
                                                 std::vector<FlightEvent> events);

}  // namespace tarnel
