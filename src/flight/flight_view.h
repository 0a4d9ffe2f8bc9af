#pragma once
// The flight as the front end sees it: marks with their times, block and air
// minutes, fuel, delay, the live data of the last sample, the newest events,
// the queued report count, and the score.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "flight/active_flight.h"

namespace tarnel {

struct MarkView {
  std::optional<std::string> at;
  std::optional<std::int64_t> fuel_kg;
  bool operator==(const MarkView&) const = default;
};

struct LiveView {
  std::int64_t altitude_ft = 0;
  std::int64_t flight_level = 0;
  std::int64_t gs_kt = 0;
  std::int64_t ias_kt = 0;
  std::int64_t vs_fpm = 0;
  std::int64_t fuel_kg = 0;
  std::int64_t heading = 0;
  bool on_ground = false;
  bool paused = false;
  bool operator==(const LiveView&) const = default;
};

// The newest events the view carries.
inline constexpr std::size_t kViewEvents = 150;

struct FlightView {
  FlightContext ctx;
  Phase phase = Phase::Preflight;
  MarkView out, off, on, in;
  std::optional<LiveView> live;
  std::int64_t distance_nm = 0;
  std::optional<std::int64_t> cruise_level;
  std::optional<std::int64_t> landing_rate_fpm;
  std::optional<double> landing_g;
  std::optional<double> touchdown_pitch;
  std::uint32_t bounces = 0;
  std::optional<std::string> actual_arr_icao;
  bool diverted = false;
  std::optional<std::int64_t> zfw_kg;
  std::optional<std::int64_t> tow_kg;
  std::optional<std::int64_t> ldw_kg;
  std::optional<std::int64_t> block_minutes;
  std::optional<std::int64_t> air_minutes;
  std::optional<std::int64_t> fuel_used_kg;
  std::optional<std::int64_t> delay_minutes;
  std::optional<std::int64_t> score;
  std::vector<FlightEvent> events;  // oldest first
  std::vector<InboxItem> inbox;
  std::int64_t queued = 0;
  std::optional<std::string> last_report_ok_at;
  std::optional<std::string> last_error;
  bool can_file = false;
  bool filing = false;

  // The 31 keys in their order; every key written, null where absent.
  json::Value to_json() const;
};

// The view of `flight` with `queued` reports waiting in the outbox.
FlightView make_flight_view(const ActiveFlight& flight, std::int64_t queued);

// 0 to 100; none without a landing.
std::optional<std::int64_t> flight_score(const ActiveFlight& flight);

// An RFC 3339 date-time as UTC milliseconds (the fraction cut to
// milliseconds); none when the text is not one.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace tarnel
