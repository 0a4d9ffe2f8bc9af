/*
 * Checks that turning a double into an integer clamps to the target's limits, gives 0 for NaN and
 * drops the fraction toward zero, then checks rounding and the replacement of non-finite values.
 */
#include "base/saturate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tarnel {
namespace {

TEST(Saturate, MapsEveryDoubleIntoRange) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double in;
    std::int64_t i64;
    std::int32_t i32;
    std::uint16_t u16;
  };
  // 9.3e18 lies just beyond INT64_MAX, about 9.22e18. 70000.0 fits both signed types and is
  // clamped only for uint16.
  const Case cases[] = {
      {0.0, 0, 0, 0},
      {nan, 0, 0, 0},
      {inf, INT64_MAX, INT32_MAX, 65535},
      {-inf, INT64_MIN, INT32_MIN, 0},
      {9.3e18, INT64_MAX, INT32_MAX, 65535},
      {-9.3e18, INT64_MIN, INT32_MIN, 0},
      {-1.9, -1, -1, 0},
      {65535.9, 65535, 65535, 65535},
      {70000.0, 70000, 70000, 65535},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturate_cast<std::int64_t>(c.in), c.i64) << c.in;
    EXPECT_EQ(saturate_cast<std::int32_t>(c.in), c.i32) << c.in;
    EXPECT_EQ(saturate_cast<std::uint16_t>(c.in), c.u16) << c.in;
  }
  // Halves round away from zero on both sides.
  EXPECT_EQ(saturate_round<int>(2.5), 3);
  EXPECT_EQ(saturate_round<int>(-2.5), -3);
  EXPECT_EQ(finite_or_zero(nan), 0.0);
  EXPECT_EQ(finite_or_zero(-inf), 0.0);
  EXPECT_EQ(finite_or_zero(1.5), 1.5);
}

}  // namespace
}  // namespace tarnel
