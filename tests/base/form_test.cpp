/*
 * Checks form encoding and decoding against tables of exact results, then against each other with
 * a round trip. Path segments are checked separately, because a name made only of dots needs
 * escaping there although form encoding leaves dots alone.
 */
#include "base/form.h"

#include <gtest/gtest.h>

#include "base/path_segment.h"

namespace tarnel {
namespace {

TEST(Form, EncodesByteByByte) {
  // A space becomes "+", so a literal plus has to become %2B to stay distinct.
  const std::pair<const char*, const char*> cases[] = {
      {"openid profile offline_access acars", "openid+profile+offline_access+acars"},
      {"tarnel-acars://auth/callback", "tarnel-acars%3A%2F%2Fauth%2Fcallback"},
      {"AZaz09*-._", "AZaz09*-._"},
      {"~!'()", "%7E%21%27%28%29"},
      {"a+b=c&d%", "a%2Bb%3Dc%26d%25"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"filter[name]", "filter%5Bname%5D"},
      {"id,name", "id%2Cname"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_urlencode(text), encoded) << text;

  EXPECT_EQ(form_urlencode_pairs({{"type", "B738 X"}, {"a", ""}, {"", "v"}, {"k", "1&2"}}),
            "type=B738+X&a=&=v&k=1%262");
  EXPECT_EQ(form_urlencode_pairs({}), "");
}

TEST(Form, DecodesQueryStrings) {
  struct Case {
    const char* query;
    FormPairs pairs;
  };
  // A pair is split at its first "=", empty pieces between "&" are dropped, and a broken escape
  // such as %zz stays as written. Bytes that aren't UTF-8 turn into the replacement character.
  const Case cases[] = {
      {"a=1&b=x+y&c", {{"a", "1"}, {"b", "x y"}, {"c", ""}}},
      {"&&a=1&", {{"a", "1"}}},
      {"a==b", {{"a", "=b"}}},
      {"%41%62=%2B+%2b", {{"Ab", "+ +"}}},
      {"e=%zz%4%", {{"e", "%zz%4%"}}},
      {"e=caf%C3%A9", {{"e", "caf\xc3\xa9"}}},
      {"e=%FFx", {{"e", "\xef\xbf\xbdx"}}},
      {"e=%E2%82", {{"e", "\xef\xbf\xbd"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urldecode_pairs(c.query), c.pairs) << c.query;

  // Whatever is encoded decodes back, including bytes that are not UTF-8
  // turning into the replacement character.
  const std::string text = "x y+z/%&=\xc3\xa9";
  EXPECT_EQ(form_urldecode(form_urlencode(text)), text);
}

TEST(PathSegment, StaysOneSegmentAndNeverADotSegment) {
  // "." and ".." would be resolved as the current and parent directory in a URL, so their dots are
  // escaped; "..." has no such meaning and stays.
  const std::pair<const char*, const char*> cases[] = {
      {".", "%2E"},           {"..", "%2E%2E"}, {"...", "..."},     {"a.b", "a.b"},
      {"a/b", "a%2Fb"},       {"a b", "a+b"},   {"../x", "..%2Fx"}, {"%2E", "%252E"},
      {"s?q#f", "s%3Fq%23f"}, {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(encode_path_segment(text), encoded) << text;
}

}  // namespace
}  // namespace tarnel
