/*
 * Builds the one-line flight summary, adding a flight level only when a sample exists and the
 * aircraft is off the ground.
 */
#include "status_line.h"

#include <cstdint>
#include <cstdio>

#include "base/saturate.h"

namespace tarnel {

std::string flight_level_text(double press_alt_ft) {
  // Saturating: a huge or non-finite altitude must not be undefined behaviour.
  std::int64_t level = saturate_round<std::int64_t>(press_alt_ft / 100.0);
  // Negative altitudes show as "000" instead of a signed number; 35049 ft gives 350.49, hence
  // "350".
  if (level < 1) level = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(level));
  return buf;
}

std::string compose_status_line(const std::optional<StatusLineFlight>& flight) {
  if (!flight) return kNoActiveFlight;
  std::string line = flight->callsign + " \u00b7 " + flight->phase_label;
  if (flight->has_sample && !flight->on_ground) {
    line += " FL" + flight_level_text(flight->press_alt_ft);
  }
  return line;
}

}  // namespace tarnel
