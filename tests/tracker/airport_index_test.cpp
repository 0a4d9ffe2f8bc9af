#include "tracker/geo/airport_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace tarnel::geo {
namespace {

void expect_same_as_scan(const AirportIndex& index, std::span<const Airport> table, double lat,
                         double lon) {
  const auto fast = index.nearest(lat, lon);
  const auto scan = nearest_airport_in(table, lat, lon);
  ASSERT_EQ(fast.has_value(), scan.has_value());
  if (!fast) return;
  EXPECT_EQ(fast->airport, scan->airport) << lat << "," << lon;
  EXPECT_EQ(fast->distance_nm, scan->distance_nm) << lat << "," << lon;
}

TEST(AirportIndex, AnswersWhatAScanOfTheBuiltInTableAnswers) {
  const auto table = airport_table();
  const AirportIndex index(table);
  // Airports themselves, the poles, the antimeridian, open ocean and the
  // edges of the latitude range.
  const double fixed[][2] = {{39.9586, 116.2568}, {90, 0},      {-90, 0},    {0, 180},
                             {0, -180},           {-60, 179.9}, {45, -30},   {-48, -120},
                             {71.3, -156.8},      {0, 0},       {89.99, 45}, {-89.99, -45}};
  for (const auto& p : fixed) expect_same_as_scan(index, table, p[0], p[1]);
  for (const auto& a : table.subspan(0, 200)) expect_same_as_scan(index, table, a.lat, a.lon);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
  for (int i = 0; i < 2000; ++i) expect_same_as_scan(index, table, lat(rng), lon(rng));
}

TEST(AirportIndex, KeepsTheScansAnswersForTiesEmptyTablesAndNoPosition) {
  // Rows at equal distances, listed out of latitude order: the first row in
  // table order wins, as in a scan.
  const std::vector<Airport> ties = {
      {"CCCC", 1, 0}, {"AAAA", -1, 0}, {"BBBB", 0, 1}, {"DDDD", 0, -1}, {"EEEE", 1, 0}};
  const AirportIndex index(ties);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& p : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.5, 0.5}}) {
    expect_same_as_scan(index, ties, p.first, p.second);
  }
  EXPECT_EQ(index.nearest(0, 0)->airport->code, "CCCC");
  // No usable position: every airport counts as far as any can be (half the globe), so none
  // is nearer than another and the answer is the table's first row at that distance.
  const double half_the_globe = distance_nm(0, 0, 0, 180);
  for (const auto& p : {std::pair{nan, 0.0}, {0.0, nan}, {0.0, inf}, {-inf, 0.0}}) {
    SCOPED_TRACE(::testing::PrintToString(p));
    const auto answer = index.nearest(p.first, p.second);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->airport, &ties[0]);
    EXPECT_EQ(answer->distance_nm, half_the_globe);
  }
  EXPECT_FALSE(AirportIndex({}).nearest(0, 0));
}

}  // namespace
}  // namespace tarnel::geo
