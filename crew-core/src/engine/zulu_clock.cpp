/*
 * Reads the simulator's UTC date and time, measures how far two clocks differ, and writes a new
 * time one part at a time. A drift from zulu_drift feeds clock_set_due, whose yes is the cue for
 * set_zulu_time. None of these functions calls another or keeps state, so the caller checks the
 * holder time with is_valid_zulu and remembers when it last set the clock.
 */
#include "crew_core/engine/zulu_clock.h"

#include <cstdlib>

#include "crew_core/common/saturate.h"

namespace tarnel::crew {

namespace {
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kDriftToleranceSecs = 20;
constexpr std::int64_t kDriftSetAtOnceSecs = 60;
constexpr std::uint32_t kStartOfMinuteSecs = 3;
constexpr std::uint64_t kMinSetIntervalMs = 1000;
}  // namespace

Result<ZuluTime, SimError> read_zulu_time(SimInterface& sim) {
  auto year = sim.read("A:ZULU YEAR", "number");
  if (!year) return fail(year.error());
  auto day = sim.read("A:ZULU DAY OF YEAR", "number");
  if (!day) return fail(day.error());
  auto secs = sim.read("A:ZULU TIME", "seconds");
  if (!secs) return fail(secs.error());
  ZuluTime t;
  t.year = saturate_round<std::uint16_t>(*year);
  t.day_of_year = saturate_round<std::uint16_t>(*day);
  t.seconds_of_day = *secs < 0 ? 0 : saturate_round<std::uint32_t>(*secs);
  return t;
}

// Positive when the holder is ahead. Holder day 1 of 2025 at 10 s against local day 366 of 2024 at
// 86390 s: 1 + 366 - 366 is one day, so the drift is 86400 + 10 - 86390 = 20.
std::int64_t zulu_drift(const ZuluTime& h, const ZuluTime& l) {
  const std::int64_t days = static_cast<std::int64_t>(h.day_of_year) +
                            (static_cast<std::int64_t>(h.year) - l.year) * 366 - l.day_of_year;
  return days * kSecondsPerDay + static_cast<std::int64_t>(h.seconds_of_day) - l.seconds_of_day;
}

bool is_valid_zulu(const ZuluTime& t) {
  return t.day_of_year >= 1 && t.day_of_year <= 366 && t.seconds_of_day < kSecondsPerDay;
}

bool clock_set_due(std::int64_t drift, const ZuluTime& holder,
                   std::optional<std::uint64_t> last_set, std::uint64_t now) {
  const std::int64_t size = std::llabs(drift);
  if (size <= kDriftToleranceSecs) return false;
  // No seconds are written by set_zulu_time, so a drift of 21 to 59 s waits until the holder is at
  // second 0 to 3 of its minute.
  if (holder.seconds_of_day % 60 > kStartOfMinuteSecs && size < kDriftSetAtOnceSecs) return false;
  return !last_set || now < *last_set || now - *last_set >= kMinSetIntervalMs;
}

Result<void, SimError> set_zulu_time(SimInterface& sim, const ZuluTime& h) {
  const double values[] = {static_cast<double>(h.year), static_cast<double>(h.day_of_year),
                           static_cast<double>(h.seconds_of_day / 3600),
                           static_cast<double>((h.seconds_of_day % 3600) / 60)};
  const char* names[] = {"K:ZULU_YEAR_SET", "K:ZULU_DAY_SET", "K:ZULU_HOURS_SET",
                         "K:ZULU_MINUTES_SET"};
  for (int i = 0; i < 4; ++i) {
    auto r = sim.write(names[i], "number", values[i]);
    // Parts written before the failure stay written.
    if (!r) return r;
  }
  return {};
}

}  // namespace tarnel::crew
