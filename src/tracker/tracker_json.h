#pragma once
// The stored form of the tracker and of flight events: compact JSON, keys in
// the records' order. Reading is strict (json::Error naming the key) and a
// tracker read back is marked as restored.
#include <string>
#include <string_view>

#include "sim/sim_state.h"
#include "tracker/flight_vocabulary.h"
#include "tracker/tracker_state.h"

namespace tarnel {

std::string write_flight_event(const FlightEvent& event);
void append_flight_event(std::string& out, const FlightEvent& event);
FlightEvent read_flight_event(const json::Value& value);

std::string write_tracker(const Tracker& tracker);
void append_tracker(std::string& out, const Tracker& tracker);
Tracker read_tracker(const json::Value& value);
// json::parse followed by read_tracker.
Tracker parse_tracker(std::string_view text);

// For records written and read through base/json (the active flight).
json::Value write_json(const Tracker& tracker);
void read_json(const json::Value& value, Tracker& out);
json::Value write_json(const FlightEvent& event);
void read_json(const json::Value& value, FlightEvent& out);
json::Value write_json(Phase phase);
void read_json(const json::Value& value, Phase& out);
void read_json(const json::Value& value, EventCode& out);

}  // namespace tarnel
