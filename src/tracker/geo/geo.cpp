/*
 * Computes great-circle distances and bearings from positions in degrees, and finds airports by
 * code or by nearness. The built-in table is parsed from its JSON text on first use and then kept;
 * lookups by code search it directly, while the nearest-airport query goes through an index built
 * once over it. Results point into the table, so it must stay unchanged and alive while they are
 * in use. The functions ending in _in do the same work on a table the caller supplies.
 */
#include "tracker/geo/geo.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "tracker/geo/airport_index.h"
#include "tracker/geo/airports_data.h"

namespace tarnel::geo {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

}  // namespace

// Haversine formula. The longitude difference needs no wrapping, because the squared sine of its
// half repeats every 360 degrees: 179 to -179 counts as 2 degrees. The largest result is half the
// circumference, reached at s = 1.
double distance_nm(double lat_a, double lon_a, double lat_b, double lon_b) noexcept {
  const double phi_a = lat_a * kDegToRad;
  const double phi_b = lat_b * kDegToRad;
  const double d_lambda = (lon_b - lon_a) * kDegToRad;
  const double d_phi = phi_b - phi_a;
  const double sa = std::sin(d_phi * 0.5);
  const double sb = std::sin(d_lambda * 0.5);
  const double a = sa * sa;
  const double c = std::cos(phi_a) * std::cos(phi_b);
  const double b = sb * sb;
  const double h = b * c + a;
  double s = std::sqrt(h);
  // NaN (from a NaN input or a negative h) counts as larger than 1.
  if (!(s <= 1.0)) s = 1.0;
  return std::asin(s) * (2.0 * kEarthRadiusNm);
}

double initial_bearing(double lat_a, double lon_a, double lat_b, double lon_b) noexcept {
  const double phi_a = lat_a * kDegToRad;
  const double phi_b = lat_b * kDegToRad;
  const double d_lambda = (lon_b - lon_a) * kDegToRad;
  const double y = std::sin(d_lambda) * std::cos(phi_b);
  const double x =
      std::cos(phi_a) * std::sin(phi_b) - std::sin(phi_a) * std::cos(phi_b) * std::cos(d_lambda);
  const double theta = std::atan2(y, x) * kRadToDeg;
  // atan2 answers from -180 to 180; the shift brings this into 0 up to but not including 360, so
  // -90 becomes 270 and 90 stays 90.
  return std::fmod(theta + 360.0, 360.0);
}

std::vector<Airport> parse_airport_table(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an array and so
  // gives an empty table.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array()) return {};
  std::vector<Airport> table;
  table.reserve(doc.size());
  for (const auto& row : doc) {
    if (!row.is_array() || row.size() != 3 || !row[0].is_string() || !row[1].is_number() ||
        !row[2].is_number()) {
      // One bad row rejects the whole table rather than leaving a gap in it.
      return {};
    }
    table.push_back(Airport{row[0].get<std::string>(), row[1].get<double>(), row[2].get<double>()});
  }
  return table;
}

std::span<const Airport> airport_table() {
  // Initialised once, even when threads make the first call together, so the returned span stays
  // valid afterwards.
  static const std::vector<Airport> table = parse_airport_table(kAirportsJson);
  return table;
}

// The table must be sorted by code in byte order.
const Airport* find_airport_in(std::span<const Airport> table, std::string_view code) {
  // std::string_view compares bytes as unsigned chars, shorter first on a tie.
  std::size_t lo = 0, hi = table.size();
  // Codes before lo are smaller than the wanted one and codes from hi on are not, so the search
  // ends at the first code not smaller.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (std::string_view(table[mid].code) < code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // That place may be past the end or hold another code, so equality is still checked.
  if (lo < table.size() && table[lo].code == code) return &table[lo];
  return nullptr;
}

const Airport* find_airport(std::string_view code) {
  return find_airport_in(airport_table(), code);
}

std::optional<NearestAirport> nearest_airport_in(std::span<const Airport> table, double lat,
                                                 double lon) {
  if (table.empty()) return std::nullopt;
  NearestAirport best{&table[0], distance_nm(lat, lon, table[0].lat, table[0].lon)};
  for (std::size_t i = 1; i < table.size(); ++i) {
    const double d = distance_nm(lat, lon, table[i].lat, table[i].lon);
    // Strictly smaller, so the earlier entry wins a tie.
    if (d < best.distance_nm) best = NearestAirport{&table[i], d};
  }
  return best;
}

std::optional<NearestAirport> nearest_airport(double lat, double lon) {
  // Built on the first call; the table is created before the index that refers to it.
  static const AirportIndex index(airport_table());
  return index.nearest(lat, lon);
}

double distance_to_airport(std::string_view code, double lat, double lon) {
  const Airport* airport = find_airport(code);
  // An unknown code counts as farther than any real distance, so callers testing for nearness need
  // no separate case.
  if (airport == nullptr) return std::numeric_limits<double>::max();
  return distance_nm(lat, lon, airport->lat, airport->lon);
}

}  // namespace tarnel::geo
