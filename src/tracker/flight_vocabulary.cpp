/*
 * Turns phases and event codes into their fixed texts and back, formats millisecond counts as UTC
 * timestamps and shortens UTF-8 texts. An enum's numeric value is the index into its name table in
 * both directions, so each table must keep the order of its enum. A value outside a table gives an
 * empty view, an unknown name gives nullopt. None of the functions keeps state between calls.
 */
#include "tracker/flight_vocabulary.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace tarnel {
namespace {

// Too many entries fail to compile, but a missing one does not: the later names shift and the last
// place is left an empty view.
constexpr std::array<std::string_view, kPhaseCount> kPhaseNames = {
    "PREFLIGHT", "BOARDING", "PUSHBACK",   "TAXI_OUT", "TAKEOFF",   "REJECTED_TAKEOFF",
    "CLIMB",     "CRUISE",   "DESCENT",    "APPROACH", "GO_AROUND", "LANDING",
    "TAXI_IN",   "ON_BLOCK", "DEBOARDING", "DIVERTED"};

// For display only: parse_phase does not accept these labels.
constexpr std::array<std::string_view, kPhaseCount> kPhaseLabels = {
    "Preflight", "Boarding", "Pushback",   "Taxi out", "Takeoff",   "Rejected takeoff",
    "Climb",     "Cruise",   "Descent",    "Approach", "Go-around", "Landing",
    "Taxi in",   "On block", "Deboarding", "Diverted"};

// Has to follow EventCode entry by entry; "FLAPS", for example, stands at index 20, the value of
// EventCode::Flaps.
constexpr std::array<std::string_view, kEventCodeCount> kCodeNames = {
    "OUT",
    "OFF",
    "ON",
    "IN",
    "BOARDING_START",
    "BOARDING_DONE",
    "DOORS_CLOSED",
    "DOORS_OPEN",
    "BEACON_ON",
    "BEACON_OFF",
    "ENGINE_START",
    "ENGINE_SHUTDOWN",
    "PUSHBACK_START",
    "PUSHBACK_DONE",
    "TAXI_START",
    "RUNWAY_ENTERED",
    "TAKEOFF_ROLL",
    "REJECTED_TAKEOFF",
    "GEAR_UP",
    "GEAR_DOWN",
    "FLAPS",
    "TOP_OF_CLIMB",
    "STEP_CLIMB",
    "TOP_OF_DESCENT",
    "APPROACH",
    "GO_AROUND",
    "TOUCHDOWN",
    "BOUNCE",
    "RUNWAY_VACATED",
    "PARKING_BRAKE_SET",
    "DIVERSION",
    "SIM_CONNECTED",
    "SIM_DISCONNECTED",
    "PAUSED",
    "RESUMED",
    "SIM_RATE",
    "SLEW",
    "TELEPORT",
    "SIM_RESET",
    "GROUND_REPOSITION",
    "REFUEL_AIRBORNE",
    "OVERSPEED",
    "STALL",
    "SPEED_BELOW_10K",
    "LIGHTS_LANDING_BELOW_10K",
    "LIGHTS_STROBE",
    "TAILSTRIKE",
    "HARD_LANDING",
    "CRASH",
};

}  // namespace

std::string_view phase_name(Phase phase) noexcept {
  // The enum's underlying type can hold numbers beyond the named phases, so the index is checked
  // before use.
  const auto i = static_cast<std::size_t>(phase);
  return i < kPhaseNames.size() ? kPhaseNames[i] : std::string_view{};
}

std::string_view phase_label(Phase phase) noexcept {
  const auto i = static_cast<std::size_t>(phase);
  return i < kPhaseLabels.size() ? kPhaseLabels[i] : std::string_view{};
}

std::optional<Phase> parse_phase(std::string_view name) noexcept {
  // The comparison is exact, case included: "TAXI_OUT" gives index 3, "taxi_out" gives nullopt.
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
    if (kPhaseNames[i] == name) return static_cast<Phase>(i);
  }
  return std::nullopt;
}

std::string_view event_code_name(EventCode code) noexcept {
  const auto i = static_cast<std::size_t>(code);
  return i < kCodeNames.size() ? kCodeNames[i] : std::string_view{};
}

std::optional<EventCode> parse_event_code(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kCodeNames.size(); ++i) {
    if (kCodeNames[i] == name) return static_cast<EventCode>(i);
  }
  return std::nullopt;
}

std::string ms_to_rfc3339(std::int64_t ms) {
  using namespace std::chrono;
  // Floor division so that negative counts fall back into the past.
  std::int64_t secs = ms / 1000;
  std::int64_t millis = ms % 1000;
  // Division truncates toward zero, so a negative remainder borrows one second: -1 ms becomes
  // second -1 with 999 ms.
  if (millis < 0) {
    millis += 1000;
    secs -= 1;
  }
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  // The same borrowing for days: second -1 becomes day -1 at 86399, so -1 ms prints as
  // 1969-12-31T23:59:59.999Z.
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  // Days from the epoch of 0000-01-01 and 9999-12-31.
  constexpr std::int64_t kMinDays = -719528;
  constexpr std::int64_t kMaxDays = 2932896;
  // Checked before the calendar conversion, so the year always fits the four digits of the format.
  // The time of day is cleared too, which gives exactly 1970-01-01T00:00:00.000Z.
  if (days < kMinDays || days > kMaxDays) {
    days = 0;
    sod = 0;
    millis = 0;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  // The text takes 24 characters and a terminating zero.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(sod / 3600),
                static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60),
                static_cast<int>(millis));
  return buf;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Tested only at the start of a sequence, so the cut falls between characters: a two-byte
    // letter followed by "a", cut to 1, keeps both bytes of the letter. A text of exactly
    // max_chars characters leaves the loop and is returned whole.
    if (count == max_chars) return std::string(text.substr(0, i));
    // Step over one sequence: a lead byte and its continuation bytes. A stray
    // continuation byte counts as one character of its own.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text);
}

}  // namespace tarnel
