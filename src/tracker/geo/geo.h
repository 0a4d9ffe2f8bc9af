#pragma once
// Great-circle geometry on a sphere of 3440.065 nm and the built-in airport
// table. Angles in degrees, distances in nautical miles.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::geo {

inline constexpr double kEarthRadiusNm = 3440.065;

// Haversine distance; symmetric, never negative and never NaN (a NaN input
// gives half the circumference, 10807.28 nm).
double distance_nm(double lat_a, double lon_a, double lat_b, double lon_b) noexcept;

// Initial great-circle bearing from A to B, in [0, 360), clockwise from true north.
double initial_bearing(double lat_a, double lon_a, double lat_b, double lon_b) noexcept;

struct Airport {
  std::string code;  // 4 characters of 0-9 and A-Z
  double lat = 0.0;
  double lon = 0.0;
};

struct NearestAirport {
  const Airport* airport = nullptr;
  double distance_nm = 0.0;
};

// Parses a table text: an array of [code, lat, lon] rows. Any error gives an
// empty table.
std::vector<Airport> parse_airport_table(std::string_view text);

// The process-wide table, built from the compiled-in text on first use.
std::span<const Airport> airport_table();

// Exact, case-sensitive lookup by code (binary search over the sorted table).
const Airport* find_airport(std::string_view code);
const Airport* find_airport_in(std::span<const Airport> table, std::string_view code);

// The entry nearest to the position; the first in table order wins a tie.
// None only when the table is empty.
std::optional<NearestAirport> nearest_airport(double lat, double lon);
std::optional<NearestAirport> nearest_airport_in(std::span<const Airport> table, double lat,
                                                 double lon);

// Distance to the named airport; the largest finite double when the code is
// not in the table, so every nearness test made on it fails.
double distance_to_airport(std::string_view code, double lat, double lon);

}  // namespace tarnel::geo
