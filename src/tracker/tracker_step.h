#pragma once
// Runs simulator samples through a flight's tracker: the flight clock, pauses,
// crashes, repositions, slew and simulation rate, then the system and limit
// checks and the phase machine. Pure: samples in, state and events out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/sim_state.h"
#include "tracker/tracker_state.h"

namespace tarnel {

using EventList = std::vector<FlightEvent>;
using DataPairs = std::vector<std::pair<std::string, DataValue>>;

// The most events one flight's log keeps. The log is saved whole every few
// seconds, so an aircraft whose switches flicker must not grow it without
// bound. A full log drops the oldest event of a code it holds more than three
// times: every code keeps its three newest events (the score counts at most
// three of a code) and the rare events (out, off, on, in) stay.
inline constexpr std::size_t kMaxLogEvents = 2000;
void drop_one_repeated_event(std::vector<FlightEvent>& log);

// Makes one event (time from `at_ms`, the tracker's current phase, the message
// cut to 240 characters, the data sorted with the last of a repeated key
// winning), appends it to the tracker's log and a copy to `events`.
void log_event(Tracker& tracker, EventList& events, EventCode code, std::int64_t at_ms,
               std::string_view message, DataPairs data = {});

// One sample through the tracker; returns the events logged during the step.
EventList tracker_step(Tracker& tracker, const SimState& sample);

// The airport the aircraft stands at as far as this flight is concerned
// (departure before OFF, nothing between OFF and ON, the arrival after ON),
// within 3 nm; none otherwise.
std::optional<std::string> airport_on_ground(const Tracker& tracker, const SimState& sample);

// Logs TELEPORT, or SIM_RESET when the aircraft now stands at the flight's airport.
void report_reposition(Tracker& tracker, EventList& events, const SimState& sample,
                       std::string_view reason, double distance, DataPairs data = {});

// The system and limit checks, run before the phase machine.
void check_systems(Tracker& tracker, EventList& events, const SimState& prev, const SimState& s,
                   double clock);
void check_limits(Tracker& tracker, EventList& events, const SimState& s, double clock);

// One step of the phase machine and the operations it owns. `resumed`: the
// first sample after a restart, so `prev` was seen by an earlier run and no
// takeoff roll is dated from it.
void advance_phase(Tracker& tracker, EventList& events, const SimState& prev, const SimState& s,
                   bool backwards, bool jumped, double clock, bool resumed = false);
void finish_touchdown(Tracker& tracker, EventList& events);
void start_go_around(Tracker& tracker, EventList& events, std::int64_t at_ms,
                     std::string_view message, double min_height, double clock);
void check_on_block(Tracker& tracker, EventList& events, const SimState& s, double clock);

// The landing airport of a touchdown at (lat, lon): the nearest airport within
// 10 nm, except that the planned arrival, then the alternate, is kept when it is
// within 10 nm and no more than kPlannedAirportMarginNm farther than the
// nearest; none when no airport is that near.
std::optional<std::string> touchdown_airport(const PlanInfo& plan, double lat, double lon);

}  // namespace tarnel
