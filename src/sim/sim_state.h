#pragma once
// One sample of the simulator and the simulator kinds. A sample is a plain
// value: it is built by the simulator link, copied to the hub and the flight
// tracker, and stored inside the tracker and the saved flight.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::json {
// The strict JSON value of base/json.h.
using Value = nlohmann::ordered_json;
}  // namespace tarnel::json

namespace tarnel {

// The simulator kind. The numeric values are part of the record's identity.
enum class Simulator : std::uint8_t { Msfs = 0, Xplane = 1 };

// "MSFS" or "XPLANE".
std::string_view simulator_name(Simulator sim) noexcept;
// Exactly "MSFS" or "XPLANE"; anything else is none.
std::optional<Simulator> parse_simulator(std::string_view text) noexcept;

// The seat of this station in the aircraft's own shared-cockpit system.
struct SharedSeat {
  bool guest = false;
  std::uint8_t role = 0;

  bool operator==(const SharedSeat&) const = default;
};

// The aircraft identity the simulator reports; empty texts when it reported none.
struct SimAircraft {
  std::string icao;
  std::string tail;
  std::string title;

  bool operator==(const SimAircraft&) const = default;
};

// One simulator sample. Field order is the order of the stored JSON keys.
struct SimState {
  double t = 0.0;             // seconds on the process's monotonic clock
  std::int64_t at_ms = 0;     // wall clock, ms since the Unix epoch
  double lat = 0.0;           // degrees
  double lon = 0.0;           // degrees
  double alt_ft = 0.0;        // above mean sea level
  double press_alt_ft = 0.0;  // pressure altitude
  double ind_alt_ft = 0.0;    // indicated altitude
  double agl_ft = 0.0;        // height above ground
  double heading_true = 0.0;  // degrees, 0 to 360
  double gs_kt = 0.0;
  double ias_kt = 0.0;
  double vs_fpm = 0.0;  // negative when descending
  bool on_ground = false;
  bool parking_brake = false;
  double fuel_kg = 0.0;
  double weight_kg = 0.0;
  std::uint8_t engine_count = 0;
  std::uint8_t engines_running = 0;
  bool beacon = false;
  bool landing_lights = false;
  bool strobe = false;
  bool gear_down = false;
  double flaps = 0.0;              // handle ratio, 0 (up) to 1 (full)
  double pitch_deg = 0.0;          // nose up positive
  double g_force = 1.0;            // normal load factor
  std::optional<bool> doors_open;  // none when the simulator does not tell
  bool paused = false;
  bool slew = false;
  bool pushback = false;
  bool overspeed = false;
  bool stall = false;
  bool crashed = false;
  double sim_rate = 1.0;  // 1 = real time
  bool transponder_on = false;
  std::optional<SharedSeat> shared_seat;  // none when no shared cockpit is active

  // Field-wise equality; NaN fields compare unequal, as doubles do.
  bool operator==(const SimState&) const = default;
};

// Compact JSON text of the 35 keys in declaration order, floats in their
// shortest round-trip form with a fraction ("0.0", "-1.7976931348623157e308");
// a non-finite float is written as null.
std::string write_sim_state(const SimState& state);
// The same, appended to a buffer (records that embed samples write this way).
void append_sim_state(std::string& out, const SimState& state);
// "null" for none.
void append_opt_sim_state(std::string& out, const std::optional<SimState>& state);

// Reads the stored form (throws json::Error naming the key). Keys in any
// order; unknown keys skipped; a missing required key or a value of the wrong
// type refuses the record; repeated keys are refused by json::parse, which
// every stored text goes through. Missing "pressAltFt"/"indAltFt" read as 0,
// missing or null "doorsOpen"/"sharedSeat" as none, missing "transponderOn"
// as false. null under a float key reads as NaN, so a sample written with a
// non-finite value stays readable.
SimState read_sim_state(const json::Value& value);
// null reads as none; anything else goes to read_sim_state.
std::optional<SimState> read_opt_sim_state(const json::Value& value);
// json::parse followed by read_sim_state.
SimState parse_sim_state(std::string_view text);

// The JSON form as a value, for records written through json::ObjectWriter.
json::Value write_json(const SimState& state);
json::Value write_json(Simulator sim);
void read_json(const json::Value& value, SimState& out);
void read_json(const json::Value& value, Simulator& out);

}  // namespace tarnel
