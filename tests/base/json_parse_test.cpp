// Strict parsing: what nlohmann-json alone would let pass must be refused.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace tarnel::json {
namespace {

struct Refused {
  const char* name;
  std::string text;
  std::string path;    // the key path the error must name
  std::string reason;  // a part of the reason
};

// Builds count distinct keys, k0 upwards, and then gives repeat once more as the last key. With 40
// and "k7", the second k7 comes after k39. The closing entry also follows the last comma, so the
// text is well-formed JSON apart from the duplicate.
std::string object_with_keys(int count, const std::string& repeat) {
  std::string text = "{";
  for (int i = 0; i < count; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + "\"" + repeat + "\":0}";
}

TEST(JsonParse, RefusesDuplicateKeysTrailingTextAndBadInput) {
  // Texts with a NUL carry an explicit length, because building a std::string from a plain literal
  // stops at the first NUL. The two objects of seven characters with a NUL between them make 15.
  const Refused cases[] = {
      {"duplicate at top level", R"({"a":1,"b":2,"a":3})", "a", "key given twice"},
      {"duplicate nested", R"({"x":{"b":1,"b":null}})", "x.b", "key given twice"},
      {"duplicate inside array", R"({"legs":[{"a":1},{"a":1,"a":1}]})", "legs[1].a",
       "key given twice"},
      {"duplicate in a large object", object_with_keys(40, "k7"), "k7", "key given twice"},
      {"duplicate past the scan limit", object_with_keys(40, "k39"), "k39", "key given twice"},
      {"trailing value", "{} {}", "", "text after the JSON value"},
      {"trailing garbage", "[1,2] x", "", "text after the JSON value"},
      {"trailing brace", R"({"a":1}})", "", "text after the JSON value"},
      {"invalid UTF-8 byte", "\"\xff\"", "", "invalid UTF-8"},
      {"overlong UTF-8", "\"\xc0\xaf\"", "", "invalid UTF-8"},
      {"encoded surrogate", "\"\xed\xa0\x80\"", "", "invalid UTF-8"},
      {"truncated UTF-8 in a key", "{\"\xe2\x82\":1}", "", "invalid UTF-8"},
      {"empty text", "", "", "not valid JSON"},
      {"only whitespace", " \n", "", "not valid JSON"},
      {"comment", "/* c */ {}", "", "not valid JSON"},
      {"single quotes", "{'a':1}", "", "not valid JSON"},
      {"NaN literal", "[NaN]", "", "not valid JSON"},
      {"number overflow", "[1e400]", "", "number out of range"},
      {"nested too deeply", std::string(600, '['), std::string(), "nested too deeply"},
      // nlohmann alone stops at a NUL as if the text ended there.
      {"second document after a NUL", std::string("{\"a\":1}\0{\"a\":2}", 15), "", "NUL byte"},
      {"NUL after a number", std::string("123\0", 4), "", "NUL byte"},
      {"only a NUL", std::string(1, '\0'), "", "NUL byte"},
      {"NUL inside an array", std::string("[1,\0 2]", 7), "", "NUL byte"},
      {"NUL after trailing space", std::string("{} \0", 4), "", "NUL byte"},
      {"unescaped NUL inside a string", std::string("\"a\0b\"", 5), "", "NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse(c.text);
      // Reached only if parse returns. The failure is not fatal, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // For the nesting case the reason must match in full and the path is not compared. The other
      // cases compare the path exactly but need only a part of the reason.
      if (c.reason == "nested too deeply") {
        EXPECT_EQ(e.reason(), c.reason);
      } else {
        EXPECT_EQ(e.path(), c.path);
        EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
      }
    }
    // The same text must give an empty result here, without an exception.
    EXPECT_FALSE(try_parse(c.text).has_value());
  }
}

TEST(JsonParse, AcceptsSameKeyInSeparateObjectsAndKeepsKeyOrder) {
  const std::string text = R"({"z":{"k":1},"a":{"k":2},"m":[{"k":3},{"k":4}],"k":-0.5})";
  const Value v = parse(" \n\t" + text + "\r\n ");
  // The outer whitespace is gone, but the keys stay in the order z, a, m, k, where a sorted map
  // would put a first.
  EXPECT_EQ(dump(v), text);
  EXPECT_EQ(v.begin().key(), "z");
}

TEST(JsonParse, AcceptsAnEscapedNulInsideAString) {
  const Value v = parse(R"({"a":"x\u0000y"})");
  EXPECT_EQ(v["a"].get<std::string>(), std::string("x\0y", 3));
  // holds_nul looks for a raw NUL byte. In the raw literal on the next line the escape is six
  // ordinary characters, so it doesn't count.
  EXPECT_TRUE(holds_nul(std::string("{}\0", 3)));
  EXPECT_FALSE(holds_nul(R"({"a":"x\u0000y"})"));
}

TEST(JsonParse, AcceptsNestingUpToTheLimit) {
  // Exactly max_depth arrays must pass, and the one extra pair of brackets below must fail, which
  // pins the limit from both sides.
  const std::string deep = std::string(max_depth, '[') + std::string(max_depth, ']');
  EXPECT_NO_THROW(parse(deep));
  const std::string deeper = "[" + deep + "]";
  EXPECT_THROW(parse(deeper), Error);
}

TEST(JsonParse, ErrorMessagesNeverQuoteTheDocument) {
  for (const char* text : {R"({"token":"s3cr3t-value" x})", R"({"token":"s3cr3t-value"} s3cr3t)",
                           R"({"s3cr3t":1,"s3cr3t":2})"}) {
    try {
      parse(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      const std::string what = e.what();
      // The search is for the value and not for the key, since a duplicate key is reported by its
      // path, which names it.
      EXPECT_EQ(what.find("s3cr3t-value"), std::string::npos) << what;
    }
  }
}

TEST(JsonDump, WritesFloatsWithAFractionAndIntegersWithout) {
  struct Case {
    Value value;
    const char* text;
  };
  // 35000.0 keeps its fraction so that it reads back as a float and not as an integer. NaN and
  // infinity have no JSON form and become null. The smallest 64-bit integer is written as a
  // subtraction because its digits without the sign don't fit the signed type.
  const Case cases[] = {
      {Value(35000.0), "35000.0"},
      {Value(35000), "35000"},
      {Value(-0.0), "-0.0"},
      {Value(0.1), "0.1"},
      {Value(1e300), "1e+300"},
      {Value(-2.5e-7), "-2.5e-07"},
      {Value(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value("caf\xc3\xa9 \"q\""), "\"caf\xc3\xa9 \\\"q\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.value), c.text);
  // A double survives a write and a strict read bit for bit.
  for (const double d : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 35000.0}) {
    // The values include the smallest positive double and the largest finite one, and the
    // comparison is exact, so a dump with too few digits would fail.
    EXPECT_EQ(parse(dump(Value(d))).get<double>(), d);
  }
}

TEST(JsonDump, ReplacesInvalidUtf8InsteadOfThrowing) {
  // The literal is split because "\xffb" would be read as one longer hex escape. The single bad
  // byte becomes the three bytes of U+FFFD, and its neighbours stay.
  EXPECT_EQ(dump(Value("a\xff"
                       "b")),
            "\"a\xef\xbf\xbd"
            "b\"");
}

}  // namespace
}  // namespace tarnel::json
