#pragma once
// The words in which the tracker reports a flight: phases, event codes, logged
// events with their data, and the one timestamp text of every record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnel {

// The order matters: CLIMB to GO_AROUND are the airborne phases 6 to 10.
enum class Phase : std::uint8_t {
  Preflight = 0,
  Boarding,
  Pushback,
  TaxiOut,
  Takeoff,
  RejectedTakeoff,
  Climb,
  Cruise,
  Descent,
  Approach,
  GoAround,
  Landing,
  TaxiIn,
  OnBlock,
  Deboarding,
  Diverted,
};
inline constexpr int kPhaseCount = 16;

// "PREFLIGHT", "TAXI_OUT", ...
std::string_view phase_name(Phase phase) noexcept;
// "Preflight", "Taxi out", ...
std::string_view phase_label(Phase phase) noexcept;
// Exactly one of the 16 upper-case names.
std::optional<Phase> parse_phase(std::string_view name) noexcept;

enum class EventCode : std::uint8_t {
  Out = 0,
  Off,
  On,
  In,
  BoardingStart,
  BoardingDone,
  DoorsClosed,
  DoorsOpen,
  BeaconOn,
  BeaconOff,
  EngineStart,
  EngineShutdown,
  PushbackStart,
  PushbackDone,
  TaxiStart,
  RunwayEntered,
  TakeoffRoll,
  RejectedTakeoff,
  GearUp,
  GearDown,
  Flaps,
  TopOfClimb,
  StepClimb,
  TopOfDescent,
  Approach,
  GoAround,
  Touchdown,
  Bounce,
  RunwayVacated,
  ParkingBrakeSet,
  Diversion,
  SimConnected,
  SimDisconnected,
  Paused,
  Resumed,
  SimRate,
  Slew,
  Teleport,
  SimReset,
  GroundReposition,
  RefuelAirborne,
  Overspeed,
  Stall,
  SpeedBelow10k,
  LightsLandingBelow10k,
  LightsStrobe,
  Tailstrike,
  HardLanding,
  Crash,
};
inline constexpr int kEventCodeCount = 49;

std::string_view event_code_name(EventCode code) noexcept;
std::optional<EventCode> parse_event_code(std::string_view name) noexcept;

// One value of an event's data: null, boolean, number or text.
struct DataNull {
  bool operator==(const DataNull&) const = default;
};
using DataValue = std::variant<DataNull, bool, double, std::string>;

// Sorted by key in byte order, each key once.
using EventData = std::map<std::string, DataValue>;

struct FlightEvent {
  std::string at;  // RFC 3339 text
  EventCode code = EventCode::Out;
  Phase phase = Phase::Preflight;
  std::string message;  // at most 240 characters
  std::optional<EventData> data;

  bool operator==(const FlightEvent&) const = default;
};

// YYYY-MM-DDTHH:MM:SS.mmmZ in UTC. Counts before the epoch give earlier
// instants; counts outside the years 0000 to 9999 give the epoch.
std::string ms_to_rfc3339(std::int64_t ms);

// The first `max_chars` Unicode scalar values of a UTF-8 text; a sequence is
// never cut in the middle.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace tarnel
