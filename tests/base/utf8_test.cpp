/*
 * Checks that to_valid_utf8 puts one U+FFFD in place of each ill-formed piece and leaves valid
 * text alone, an embedded NUL included, and that is_valid_utf8 agrees on the same table.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
  const std::string r = "\xef\xbf\xbd";
  // E2 82 is a proper start cut short, so it counts as one piece; in ED A0 80 the A0 may not
  // follow ED, so each byte is replaced by itself.
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xab", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9b\xab"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xe2\x82", r},  // truncated sequence: one replacement
      {"\xe2\x82"
       "a",
       r + "a"},
      {"\xc0\xaf", r + r},                  // overlong
      {"\xed\xa0\x80", r + r + r},          // surrogate
      {"\xf0\x80\x80", r + r + r},          // overlong four-byte start
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80", r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_valid_utf8(in), out);
    // Text is valid exactly when the repair has nothing to change.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

}  // namespace
}  // namespace tarnel
