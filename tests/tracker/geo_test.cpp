/*
 * Checks great-circle distance and bearing, then the airport table built on them: lookup by code,
 * nearest airport and parsing from text. The built-in table is tested for order and for known
 * rows, while small parsed tables go through the same searches by way of the functions that take a
 * table. Unusable positions and unknown codes must still give ordinary numbers that can be
 * compared.
 */
#include "tracker/geo/geo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace tarnel::geo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Pi times the earth's radius in nautical miles, so one degree is 10807.28 / 180 = 60.04.
constexpr double kHalfCircumference = 10807.282931871372;

TEST(GreatCircle, Distances) {
  struct Case {
    double lat_a, lon_a, lat_b, lon_b, expected, tolerance;
  } cases[] = {
      {10, 20, 10, 20, 0.0, 0.0},
      {0, 0, 0, 1, 60.04, 0.005},
      {0, 0, 0, 180, kHalfCircumference, 1e-9},
      {90, 0, -90, 0, kHalfCircumference, 1e-9},
      {kNaN, 0, 0, 0, kHalfCircumference, 0.0},
      {0, 0, 0, kNaN, kHalfCircumference, 0.0},
  };
  // A NaN coordinate gives the largest distance on the globe instead of NaN, so a search for the
  // smallest distance still has ordered values to compare.
  for (const Case& c : cases) {
    const double d = distance_nm(c.lat_a, c.lon_a, c.lat_b, c.lon_b);
    EXPECT_FALSE(std::isnan(d));
    EXPECT_NEAR(d, c.expected, c.tolerance)
        << c.lat_a << "," << c.lon_a << " " << c.lat_b << "," << c.lon_b;
    EXPECT_EQ(d, distance_nm(c.lat_b, c.lon_b, c.lat_a, c.lon_a));
  }
}

TEST(GreatCircle, InitialBearings) {
  EXPECT_DOUBLE_EQ(initial_bearing(0, 0, 0, 1), 90.0);
  EXPECT_DOUBLE_EQ(initial_bearing(0, 0, 1, 0), 0.0);
  EXPECT_DOUBLE_EQ(initial_bearing(0, 0, 0, -1), 270.0);
  EXPECT_DOUBLE_EQ(initial_bearing(0, 0, -1, 0), 180.0);
  // South-west, about 225 degrees; atan2 alone would give about -135, so this shows the wrap into
  // 0 to 360.
  const double b = initial_bearing(10, 10, 9.9, 9.9);
  EXPECT_GE(b, 0.0);
  EXPECT_LT(b, 360.0);
}

TEST(AirportTable, FindsExactCodesOnly) {
  ASSERT_NE(find_airport("ZBBB"), nullptr);
  EXPECT_EQ(find_airport("ZBBB")->lat, 39.9586);
  EXPECT_EQ(find_airport("07FA")->lon, -80.2748);
  EXPECT_EQ(find_airport("ZYYY")->lon, 123.4963);
  // Wrong case, a prefix, a trailing space and nothing at all must miss, as must codes that sort
  // after the last row (ZZZZ) and before the first (0000).
  for (const char* miss : {"zbbb", "ZBB", "ZBBB ", "", "ZZZZ", "0000"}) {
    EXPECT_EQ(find_airport(miss), nullptr) << miss;
  }
}

TEST(AirportTable, CompiledInTableIsSortedUniqueWellFormedWithTheFixedRows) {
  const auto table = airport_table();
  ASSERT_GT(table.size(), 4000u);
  const std::regex code("^[0-9A-Z]{4}$");
  for (std::size_t i = 0; i < table.size(); ++i) {
    ASSERT_TRUE(std::regex_match(table[i].code, code)) << table[i].code;
    // Strictly less proves both the order and that no code occurs twice.
    if (i > 0) {
      ASSERT_LT(table[i - 1].code, table[i].code);
    }
    ASSERT_GE(table[i].lat, -90.0);
    ASSERT_LE(table[i].lat, 82.5173);
    ASSERT_GE(table[i].lon, -177.381);
    ASSERT_LE(table[i].lon, 179.34);
  }
  EXPECT_EQ(table.front().code, "07FA");
  EXPECT_EQ(table[1].code, "AGGH");
  EXPECT_EQ(table[table.size() - 2].code, "ZYYK");
  EXPECT_EQ(table.back().code, "ZYYY");
  struct Row {
    const char* code;
    double lat, lon;
  } rows[] = {{"07FA", 25.3254, -80.2748}, {"AGGH", -9.428, 160.055},   {"CYLT", 82.5173, -62.283},
              {"NZSP", -90.0, -1.0},       {"ZBBB", 39.9586, 116.2568}, {"ZBXJ", 39.9586, 116.2568},
              {"ZYYK", 40.5425, 122.3586}, {"ZYYY", 41.7844, 123.4963}};
  for (const Row& r : rows) {
    const Airport* a = find_airport(r.code);
    ASSERT_NE(a, nullptr) << r.code;
    EXPECT_EQ(a->lat, r.lat) << r.code;
    EXPECT_EQ(a->lon, r.lon) << r.code;
  }
}

TEST(AirportTable, NearestPrefersTheFirstOfEqualDistances) {
  // ZBBB and ZBXJ share this point and ZBBB comes first in the table. With NaN all rows tie at
  // half the circumference, so the first row, 07FA, is the answer.
  auto n = nearest_airport(39.9586, 116.2568);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->airport->code, "ZBBB");
  EXPECT_EQ(n->distance_nm, 0.0);
  auto nan = nearest_airport(kNaN, kNaN);
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->airport->code, "07FA");
}

TEST(AirportTable, DistanceToAnUnknownAirportFailsEveryNearnessTest) {
  EXPECT_EQ(distance_to_airport("XXXX", 0, 0), std::numeric_limits<double>::max());
  EXPECT_FALSE(distance_to_airport("XXXX", 0, 0) < 40.0);
  // One degree of longitude at this latitude is 60.04 * cos(39.96), about 46 nm.
  EXPECT_NEAR(distance_to_airport("ZBBB", 39.9586, 117.2568), 46.0, 0.5);
}

TEST(AirportTable, TextThatDoesNotParseGivesAnEmptyTable) {
  // Parsing is all or nothing: a valid row followed by stray text still gives an empty table.
  for (const char* bad : {"", "[", "{}", R"([["ZBBB",1.0]])", R"([["ZBBB","1",2]])",
                          R"([["ZBBB",1,2,3]])", R"([["ZBBB",1,2]] x)", R"([[1,1,2]])"}) {
    const auto table = parse_airport_table(bad);
    EXPECT_TRUE(table.empty()) << bad;
    EXPECT_EQ(find_airport_in(table, "ZBBB"), nullptr);
    EXPECT_FALSE(nearest_airport_in(table, 0, 0));
  }
  const auto ok = parse_airport_table(" [[\"AAAA\",1,2],[\"BBBB\",3.5,-4]] ");
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(find_airport_in(ok, "BBBB")->lon, -4.0);
  EXPECT_EQ(nearest_airport_in(ok, 3, -4)->airport->code, "BBBB");
}

}  // namespace
}  // namespace tarnel::geo
