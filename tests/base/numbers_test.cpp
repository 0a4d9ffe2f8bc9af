// Numbers as text, and that a comma locale (as GTK sets from the environment)
// changes nothing in them or in JSON.
#include "base/numbers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

#include "base/json.h"
#include "compiled_locale.h"

namespace tarnel {
namespace {

TEST(Numbers, FormatsTheShortestRoundTripText) {
  // A whole number gets no ".0" here, unlike a double in dumped JSON.
  EXPECT_EQ(format_double(35000.0), "35000");
  EXPECT_EQ(format_double(0.1), "0.1");
  EXPECT_EQ(format_double(-2.5), "-2.5");
  EXPECT_EQ(format_double(1e21), "1e+21");
  EXPECT_EQ(format_double(1.0 / 3.0), "0.3333333333333333");
  // Exact equality is intended. The last two values are the smallest positive double and the most
  // negative finite one, where lost digits or a range error would show.
  for (const double d : {0.1, 1.0 / 3.0, 5e-324, -1.7976931348623157e308}) {
    EXPECT_EQ(parse_double(format_double(d)), d);
  }
}

TEST(Numbers, ParsesOnlyWholePlainNumbers) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // An empty pair of braces means no result. The whole text has to be a number, so blanks, a plus
  // sign or trailing characters refuse it, and 1e400 gives none instead of infinity.
  const Case cases[] = {
      {"-1.5", -1.5}, {"2e3", 2000.0}, {"7", 7.0},    {"0.5", 0.5}, {"", {}},     {" 1", {}},
      {"1 ", {}},     {"+1", {}},      {"0x10", {}},  {"inf", {}},  {"-nan", {}}, {"1e400", {}},
      {"1,5", {}},    {"-", {}},       {"1.5.2", {}}, {".5", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_double(c.text), c.expected) << c.text;

  EXPECT_EQ(parse_integer<int>("-12"), -12);
  EXPECT_EQ(parse_integer<std::int64_t>("9223372036854775807"), INT64_MAX);
  // 9223372036854775808 is one more than INT64_MAX and must be refused, not wrapped or clamped.
  for (const char* bad : {"", "+1", "1.0", " 1", "9223372036854775808", "1e3", "12a"}) {
    EXPECT_EQ(parse_integer<std::int64_t>(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_integer<std::uint16_t>("65536"), std::nullopt);
  // A minus sign must not wrap round to a large unsigned value.
  EXPECT_EQ(parse_integer<unsigned>("-1"), std::nullopt);
}

// Switches the C and C++ locales to one whose decimal separator is a comma.
class CommaLocale : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so a machine without such a locale
  // reports a skip and not a failure.
  void SetUp() override {
    if (!locale_.active())
      GTEST_SKIP() << "no comma locale available and localedef could not make one";
  }

 private:
  // The lambda tests the decimal separator itself, so a locale is judged by its effect and not by
  // its name.
  test::CompiledLocale locale_{{"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"},
                               "de_DE",
                               [] { return *std::localeconv()->decimal_point == ','; }};
};

TEST_F(CommaLocale, ChangesNothingInJsonOrNumberText) {
  // The locale really is in force: printf now writes a comma.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", 0.5);
  // Stops here if the comma is not in force, since the checks below would then prove nothing.
  ASSERT_STREQ(buf, "0,5");

  const json::Value v = json::parse(R"({"a":0.5,"b":1e3,"c":-2.25,"d":35000.0,"e":12})");
  EXPECT_EQ(v["a"].get<double>(), 0.5);
  EXPECT_EQ(v["b"].get<double>(), 1000.0);
  EXPECT_EQ(v["c"].get<double>(), -2.25);
  // 1e3 was read as a double and is written as 1000.0, while 12 stays an integer.
  EXPECT_EQ(json::dump(v), R"({"a":0.5,"b":1000.0,"c":-2.25,"d":35000.0,"e":12})");
  EXPECT_EQ(json::dump(json::Value(1234567.25)), "1234567.25");

  EXPECT_EQ(format_double(0.5), "0.5");
  EXPECT_EQ(parse_double("0.5"), 0.5);
  EXPECT_EQ(parse_double("0,5"), std::nullopt);
}

}  // namespace
}  // namespace tarnel
