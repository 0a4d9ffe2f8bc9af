// Release version order.
#include "updates/version.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

// Checks each neighbouring pair both ways. Numeric parts compare as numbers, so beta.2 comes
// before beta.11 and 0.4.0 before 0.10.0, and a pre-release comes before its release.
TEST(Version, OrdersBySemanticVersioning) {
  const char* ascending[] = {"0.3.12",      "0.3.13-alpha",  "0.3.13-alpha.1", "0.3.13-alpha.beta",
                             "0.3.13-beta", "0.3.13-beta.2", "0.3.13-beta.11", "0.3.13-rc.1",
                             "0.3.13",      "0.3.14",        "0.4.0",          "0.10.0",
                             "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(is_newer_version(ascending[i + 1], ascending[i]))
        << ascending[i + 1] << " > " << ascending[i];
    EXPECT_FALSE(is_newer_version(ascending[i], ascending[i + 1]));
  }
  EXPECT_FALSE(is_newer_version("0.3.13", "0.3.13"));
  EXPECT_FALSE(is_newer_version("0.3.13+build.7", "0.3.13"));  // build metadata does not count
}

// A text that does not parse is never newer, so a malformed version cannot start an update. The
// last entry has a well-formed shape, but its 20-digit number is larger than 64 bits can hold.
TEST(Version, RefusesAnythingButAStrictVersion) {
  for (const char* bad :
       {"", "0.4", "0.4.0.1", "v0.4.0", "00.4.0", "0.04.0", " 0.4.0", "0.4.0 ", "0.4.0-",
        "0.4.0-01", "0.4.0+", "0.4.x", "-1.0.0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(Version::parse(bad)) << bad;
    EXPECT_FALSE(is_newer_version(bad, "0.3.13")) << bad;
  }
  EXPECT_TRUE(Version::parse("0.4.0-rc.1+sha.5114f85"));
}

}  // namespace
}  // namespace tarnel
