#pragma once
// The flight in progress: its fixed data, the tracker, the uplinks kept, the
// acknowledgements owed, the report while it is filed, and a few times. It is
// saved whole in the local store under "active_flight" and read back strictly
// at start-up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/aircraft_ref.h"
#include "flight/complete_flight.h"
#include "sim/sim_state.h"
#include "tracker/tracker_state.h"

namespace tarnel {

class Store;

enum class OnlineNetwork : std::uint8_t { Offline = 0, Vatsim, Pilotedge, Mfly };
std::string_view online_network_name(OnlineNetwork network) noexcept;
std::optional<OnlineNetwork> parse_online_network(std::string_view text) noexcept;

struct FlightContext {
  std::string pirep_id;
  std::string callsign;
  std::string flight_number;
  std::string dep_icao;
  std::string arr_icao;
  std::optional<std::string> alt_icao;
  AircraftRef aircraft;
  Simulator simulator = Simulator::Xplane;
  std::string sim_aircraft;
  OnlineNetwork network = OnlineNetwork::Offline;
  std::optional<std::string> sched_out;
  std::optional<std::string> sched_in;
  std::optional<std::int64_t> planned_fuel_kg;
  std::optional<std::int64_t> cruise_level;
  std::optional<std::string> route;
  std::optional<std::string> dep_gate;
  std::int64_t started_at_ms = 0;

  json::Value to_json() const;
  static FlightContext from_json(const json::Value& value);
  bool operator==(const FlightContext&) const = default;
};

enum class UplinkKind : std::uint8_t { Telex, Loadsheet, Weather, Gate, FreeText };

struct InboxItem {
  std::string id;
  UplinkKind kind = UplinkKind::Telex;
  std::string from;
  std::string body;
  std::string at;
  std::string received_at;

  json::Value to_json() const;
  static InboxItem from_json(const json::Value& value);
  bool operator==(const InboxItem&) const = default;
};

// The most uplinks one flight keeps; the oldest go first. A chatty server
// cannot grow the saved flight (rewritten every few seconds) without bound.
inline constexpr std::size_t kMaxInboxItems = 200;

struct ActiveFlight {
  FlightContext ctx;
  Tracker tracker;
  std::vector<InboxItem> inbox;
  std::vector<std::string> pending_acks;
  std::optional<CompleteFlight> filing;
  std::int64_t last_position_ms = 0;
  std::int64_t last_persist_ms = 0;
  std::optional<std::int64_t> last_report_ok_ms;
  std::optional<std::string> last_error;
  std::optional<SimState> last_sample;
};

// Adds uplinks in order of receipt, keeping at most kMaxInboxItems.
void keep_uplinks(ActiveFlight& flight, std::vector<InboxItem> items);

// One compact JSON text, keys in the record's order, every key present.
std::string write_active_flight(const ActiveFlight& flight);
// Strict; the tracker comes back marked as restored. Throws json::Error.
ActiveFlight read_active_flight(std::string_view text);

// "inbox":[...]: the key and the list, as the saved flight and the view write them.
void write_inbox_entry(std::string& out, const std::vector<InboxItem>& inbox);

// Saves under "active_flight"; store failures are dropped.
void save_active_flight(Store& store, const ActiveFlight& flight);

// The saved flight, or none. A saved text that does not read is moved aside
// to kUnreadableFlightKey (so the next start cannot overwrite it) and the
// reason goes to the log.
std::optional<ActiveFlight> load_active_flight(Store& store);

inline constexpr std::string_view kActiveFlightKey = "active_flight";
inline constexpr std::string_view kUnreadableFlightKey = "active_flight_unreadable";

}  // namespace tarnel
