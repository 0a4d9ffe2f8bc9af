// The filed cruise level read from a flight plan's altitude text.
#include "netfeed/flight_level.h"

#include <gtest/gtest.h>

namespace tarnel::netfeed {
namespace {

TEST(FiledFlightLevel, FollowsTheLevelTable) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> level;
  };
  const Case cases[] = {
      {"FL350", 350},
      {"F350", 350},
      {"fl350", 350},
      {"FL 350", 350},
      {"35000", 350},
      {"35000FT", 350},
      {"  35000 \t", 350},
      {"350", 350},
      {"35050", 351},
      {"35049", 350},
      {"4500", 45},
      {"1000", 10},
      {"999", 999},
      {"A045", 45},
      {"a045", 45},
      {"045", 45},
      {"M0840", std::nullopt},
      {"S1130", std::nullopt},
      {" m0840", std::nullopt},
      {"VFR", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0", std::nullopt},
      {"99950", std::nullopt},
      {"FL35000", std::nullopt},
      {"99949", 999},
      {"FL0", std::nullopt},
      {"F1000", std::nullopt},
      {"FL001", 1},
      {"N0450", 450},  // another first letter: digits as written
      // 9223372036854775807 is the largest 64-bit number; one more digit is too large.
      {"9223372036854775807", std::nullopt},
      {"92233720368547758070", std::nullopt},
      {"FL92233720368547758070", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filed_flight_level(c.text), c.level) << '"' << c.text << '"';
  }
}

TEST(FiledFlightLevel, CallsignsLoseBlanksAndTakeUpperCase) {
  EXPECT_EQ(normalise_callsign("  abc123\t"), "ABC123");
  EXPECT_EQ(normalise_callsign("Baw32é"), "BAW32é");  // ASCII letters only
}

}  // namespace
}  // namespace tarnel::netfeed
