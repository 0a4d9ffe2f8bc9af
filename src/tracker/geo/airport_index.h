#pragma once
// Nearest-airport search over a table without scanning all of it: entries are
// kept in latitude order, and the search walks outward from the position's
// latitude until the latitude difference alone puts every further entry
// farther away than the best one found. Entries are screened by the straight
// chord between unit vectors (a few multiplications), and only those that can
// be the nearest get the exact great-circle distance, so the answer is exactly
// what a scan of the table gives (the same distances, the first in table
// order on a tie).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracker/geo/geo.h"

namespace tarnel::geo {

class AirportIndex {
 public:
  // The table must outlive the index; latitudes within [-90, 90].
  explicit AirportIndex(std::span<const Airport> table);

  std::optional<NearestAirport> nearest(double lat, double lon) const;

 private:
  struct Entry {
    double lat;
    double x, y, z;     // the position on the unit sphere
    std::uint32_t row;  // position in the table
  };
  std::span<const Airport> table_;
  std::vector<Entry> by_lat_;
};

}  // namespace tarnel::geo
