#pragma once
// Crew presence: while this station sits as a guest in another pilot's shared
// cockpit and flies no flight of its own, the server hears about the seat
// about once a minute and the pilot sees the server's answer as a banner.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "sim/sim_state.h"

namespace tarnel {

enum class SeatRole : std::uint8_t { Pilot = 0, Copilot = 1, Jumpseat = 2 };
std::string_view seat_wire_name(SeatRole role) noexcept;  // "PILOT", ...
std::string_view seat_label(SeatRole role) noexcept;      // "Pilot", ...
// Roles 0 to 2; none for any other value.
std::optional<SeatRole> seat_role(std::uint8_t role) noexcept;

struct CrewBanner {
  std::string role;  // the seat's label
  std::optional<std::string> pirep_id;
  std::optional<std::string> callsign;
  std::optional<std::string> flight_number;
  std::int64_t seen_minutes = 0;

  json::Value to_json() const;
  bool operator==(const CrewBanner&) const = default;
};

struct PresenceReport {
  std::string at;
  double lat = 0;
  double lon = 0;
  std::int64_t altitude_ft = 0;
  std::string aircraft_icao;  // at most four characters
  SeatRole role = SeatRole::Pilot;

  json::Value to_json() const;
};

PresenceReport make_presence_report(const SimState& sample, std::string_view icao, SeatRole role);

struct CrewPresenceAck {
  SeatRole role = SeatRole::Pilot;
  std::optional<std::string> pirep_id;
  std::optional<std::string> callsign;
  std::optional<std::string> flight_number;
  std::int64_t seen_minutes = 0;

  static CrewPresenceAck from_json(const json::Value& value);
  CrewBanner banner() const;
};

// The presence state kept by the flight service (under its own lock).
struct CrewPresence {
  std::optional<CrewBanner> banner;
  std::int64_t last_beat_ms = 0;
  std::int64_t seat_seen_ms = 0;
};

// How long a banner outlives the last guest-seat sample, and the heartbeat interval.
inline constexpr std::int64_t kSeatGoneMs = 180000;
inline constexpr std::int64_t kHeartbeatMs = 60000;

}  // namespace tarnel
