#include "tracker/geo/airport_index.h"

#include <algorithm>
#include <cmath>

namespace tarnel::geo {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kNmPerDegree = kEarthRadiusNm * kDegToRad;
// Chords that differ by rounding only still get the exact distance, so a
// tie is never decided by the screen.
constexpr double kChordSlack = 1e-9;
// The haversine's rounding can put a distance a hair below the latitude
// bound; stopping a little later keeps the answer exact.
constexpr double kBoundSlackNm = 1e-6;

}  // namespace

AirportIndex::AirportIndex(std::span<const Airport> table) : table_(table) {
  by_lat_.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double phi = table[i].lat * kDegToRad;
    const double lambda = table[i].lon * kDegToRad;
    by_lat_.push_back(Entry{table[i].lat, std::cos(phi) * std::cos(lambda),
                            std::cos(phi) * std::sin(lambda), std::sin(phi),
                            static_cast<std::uint32_t>(i)});
  }
  std::sort(by_lat_.begin(), by_lat_.end(), [](const Entry& a, const Entry& b) {
    return a.lat < b.lat || (a.lat == b.lat && a.row < b.row);
  });
}

std::optional<NearestAirport> AirportIndex::nearest(double lat, double lon) const {
  if (table_.empty()) return std::nullopt;
  // Without a usable position every distance is the same; the scan's answer
  // (the first entry) is kept.
  if (!std::isfinite(lat) || !std::isfinite(lon)) return nearest_airport_in(table_, lat, lon);

  const double phi = lat * kDegToRad;
  const double lambda = lon * kDegToRad;
  const double qx = std::cos(phi) * std::cos(lambda);
  const double qy = std::cos(phi) * std::sin(lambda);
  const double qz = std::sin(phi);

  std::uint32_t best_row = 0;
  double best = std::numeric_limits<double>::infinity();
  double best_chord2 = std::numeric_limits<double>::infinity();
  auto consider = [&](const Entry& e) {
    const double dx = e.x - qx, dy = e.y - qy, dz = e.z - qz;
    const double chord2 = dx * dx + dy * dy + dz * dz;
    if (chord2 > best_chord2 * (1 + kChordSlack) + kChordSlack) return;
    const Airport& a = table_[e.row];
    const double d = distance_nm(lat, lon, a.lat, a.lon);
    if (d < best || (d == best && e.row < best_row)) {
      best = d;
      best_row = e.row;
    }
    best_chord2 = std::min(best_chord2, chord2);
  };
  auto beyond = [&](const Entry& e) {
    return std::abs(e.lat - lat) * kNmPerDegree > best + kBoundSlackNm;
  };

  const auto start = std::lower_bound(by_lat_.begin(), by_lat_.end(), lat,
                                      [](const Entry& e, double v) { return e.lat < v; });
  auto up = start;
  auto down = start;
  while (up != by_lat_.end() || down != by_lat_.begin()) {
    bool moved = false;
    if (up != by_lat_.end()) {
      if (beyond(*up)) {
        up = by_lat_.end();
      } else {
        consider(*up++);
        moved = true;
      }
    }
    if (down != by_lat_.begin()) {
      if (beyond(*(down - 1))) {
        down = by_lat_.begin();
      } else {
        consider(*--down);
        moved = true;
      }
    }
    if (!moved && up == by_lat_.end() && down == by_lat_.begin()) break;
  }
  return NearestAirport{&table_[best_row], best};
}

}  // namespace tarnel::geo
