// Typed reading of records: types, ranges, null versus missing, key paths.
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnel::json {
namespace {

// Error texts for a leg inside a flight read "Flight: legs[1].icao: ...", so the outermost record
// gives the name and the leg adds only its key to the path.
struct Leg {
  std::string icao;
  std::optional<std::int64_t> eta_ms;

  // read<Leg> and read<std::vector<Leg>> reach the record through this static function. The braces
  // fill the members by position, so they must keep the declaration order.
  static Leg from_json(const Value& v) {
    ObjectReader r(v, "Leg");
    return {r.required<std::string>("icao"), r.optional<std::int64_t>("etaMs")};
  }
};

enum class Phase { Boarding, Cruise };

// Reading a Phase, as Flight does with required<Phase>, ends up in this overload. It writes out
// only on an exact match; text in another case or an unknown word throws and leaves out untouched.
void read_json(const Value& v, Phase& out) {
  const auto text = read<std::string>(v);
  if (text == "BOARDING") {
    out = Phase::Boarding;
  } else if (text == "CRUISE") {
    out = Phase::Cruise;
  } else {
    // The first two arguments stay empty because this function knows neither record nor key. They
    // are added on the way out: "LANDED" in a flight ends as "Flight: phase: unknown phase".
    throw Error("", "", "unknown phase");
  }
}

struct Flight {
  std::int64_t id;
  Phase phase;
  std::vector<Leg> legs;
  // Takes any JSON value as it stands, null included, but the key itself must be present.
  Value extra;

  static Flight from_json(const Value& v) {
    ObjectReader r(v, "Flight");
    // Braced initializers are evaluated left to right, so with several bad keys the first one in
    // this order is reported.
    return {r.required<std::int64_t>("id"), r.required<Phase>("phase"),
            r.required<std::vector<Leg>>("legs"), r.required<Value>("extra")};
  }
};

struct ReadCase {
  const char* name;
  const char* json;
  // Hides the target type, so one table can mix integers, strings, optionals and records.
  std::function<void(const Value&)> read;
  bool accepted;
};

template <class T>
std::function<void(const Value&)> as() {
  // The value is thrown away; the table checks only whether the read throws.
  return [](const Value& v) { (void)read<T>(v); };
}

TEST(JsonRead, AcceptsOnlyTheRightTypeWithinRange) {
  // Integer limits come in pairs, the last value that fits and the first that does not: 65535
  // passes as uint16 and 65536 fails. Notation counts as well as value, so 90.0 and 1e3 are
  // refused as int64 although they are whole, while -0 is accepted. A double takes integers too,
  // even 2^64.
  const ReadCase cases[] = {
      {"int64 max", "9223372036854775807", as<std::int64_t>(), true},
      {"int64 min", "-9223372036854775808", as<std::int64_t>(), true},
      {"2^63 as int64", "9223372036854775808", as<std::int64_t>(), false},
      {"below int64 min", "-9223372036854775809", as<std::int64_t>(), false},
      {"2^64 as uint64", "18446744073709551616", as<std::uint64_t>(), false},
      {"2^64-1 as uint64", "18446744073709551615", as<std::uint64_t>(), true},
      {"90.0 as int64", "90.0", as<std::int64_t>(), false},
      {"1e3 as int64", "1e3", as<std::int64_t>(), false},
      {"-0.0 as int64", "-0.0", as<std::int64_t>(), false},
      {"90 as int64", "90", as<std::int64_t>(), true},
      {"-0 as int64", "-0", as<std::int64_t>(), true},
      {"text as int64", "\"90\"", as<std::int64_t>(), false},
      {"bool as int64", "true", as<std::int64_t>(), false},
      {"null as int64", "null", as<std::int64_t>(), false},
      {"2^31 as int32", "2147483648", as<std::int32_t>(), false},
      {"-2^31-1 as int32", "-2147483649", as<std::int32_t>(), false},
      {"-2^31 as int32", "-2147483648", as<std::int32_t>(), true},
      {"65535 as uint16", "65535", as<std::uint16_t>(), true},
      {"65536 as uint16", "65536", as<std::uint16_t>(), false},
      {"-1 as uint16", "-1", as<std::uint16_t>(), false},
      {"integer as double", "3", as<double>(), true},
      {"2^64 as double", "18446744073709551616", as<double>(), true},
      {"fraction as double", "2.5", as<double>(), true},
      {"text as double", "\"2.5\"", as<double>(), false},
      {"number as string", "1", as<std::string>(), false},
      {"null as string", "null", as<std::string>(), false},
      {"0 as bool", "0", as<bool>(), false},
      {"false as bool", "false", as<bool>(), true},
      {"object as array", "{}", as<std::vector<int>>(), false},
      {"null as optional", "null", as<std::optional<int>>(), true},
      {"text as optional int", "\"1\"", as<std::optional<int>>(), false},
      {"anything as Value", "[1,{\"a\":null}]", as<Value>(), true},
      {"array of records", R"([{"icao":"EDDF"}])", as<std::vector<Leg>>(), true},
      {"array as record", "[]", as<Leg>(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed outside the expectations below, so malformed JSON fails the test instead of passing
    // for a refused read.
    const Value v = parse(c.json);
    if (c.accepted) {
      EXPECT_NO_THROW(c.read(v));
    } else {
      EXPECT_THROW(c.read(v), Error);
    }
  }
  // The table proves only that a read is accepted; these lines check that values at the limits
  // arrive intact.
  EXPECT_EQ(read<std::int64_t>(parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(read<std::uint16_t>(parse("65535")), 65535);
  EXPECT_EQ(read<double>(parse("3")), 3.0);
}

TEST(JsonRead, OptionalKeysMissingOrNullReadAsNone) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;
  };
  // Missing and null both give none, but 0 has to stay a real value. The last case shows that an
  // unknown key, even with nested content, does not disturb the read.
  const Case cases[] = {
      {R"({"icao":"EDDF"})", std::nullopt},
      {R"({"icao":"EDDF","etaMs":null})", std::nullopt},
      {R"({"icao":"EDDF","etaMs":0})", 0},
      {R"({"icao":"EDDF","etaMs":1700000000000,"unknown":[1,{"x":2}]})", 1700000000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse_as<Leg>(c.json).eta_ms, c.expected);
  }
  // Key a is present but null, so optional_or falls back to 3 just as for a missing key, while b
  // yields its own 7.
  const Value rec = parse(R"({"a":null,"b":7})");
  const ObjectReader r(rec, "Rec");
  EXPECT_EQ(r.optional_or<int>("a", 3), 3);
  EXPECT_EQ(r.optional_or<int>("missing", 3), 3);
  EXPECT_EQ(r.optional_or<int>("b", 3), 7);
  // contains looks at the key and not its value, which is how a caller can still tell null from
  // missing.
  EXPECT_TRUE(r.contains("a"));
  EXPECT_FALSE(r.contains("missing"));
  EXPECT_TRUE(r.required<Value>("a").is_null());
}

TEST(JsonRead, ErrorsNameTheRecordAndKeyPath) {
  struct Case {
    const char* json;
    const char* what;
  };
  // Each text is record name, key path and reason. Whole numbers too large for int64 must say "out
  // of range" however long they are, while 1.5 and 1e3 are reported as non-integers. The text for
  // a key given twice carries no record name.
  const Case cases[] = {
      {R"({"phase":"CRUISE","legs":[],"extra":1})", "Flight: id: missing"},
      {R"({"id":null,"phase":"CRUISE","legs":[],"extra":1})",
       "Flight: id: expected integer, got null"},
      {R"({"id":1.5,"phase":"CRUISE","legs":[],"extra":1})",
       "Flight: id: expected an integer, got a non-integer number"},
      {R"({"id":18446744073709551616,"phase":"CRUISE","legs":[],"extra":1})",
       "Flight: id: integer out of range"},
      {R"({"id":-9223372036854775809,"phase":"CRUISE","legs":[],"extra":1})",
       "Flight: id: integer out of range"},
      {R"({"id":123456789012345678901234567890,"phase":"CRUISE","legs":[],"extra":1})",
       "Flight: id: integer out of range"},
      {R"({"id":9223372036854775808,"phase":"CRUISE","legs":[],"extra":1})",
       "Flight: id: integer out of range"},
      {R"({"id":1e3,"phase":"CRUISE","legs":[],"extra":1})",
       "Flight: id: expected an integer, got a non-integer number"},
      {R"({"id":1,"phase":"LANDED","legs":[],"extra":1})", "Flight: phase: unknown phase"},
      {R"({"id":1,"phase":"CRUISE","legs":[{"icao":"EDDF"},{"icao":7}],"extra":1})",
       "Flight: legs[1].icao: expected string, got integer"},
      {R"({"id":1,"phase":"CRUISE","legs":[{"icao":"EDDF","etaMs":"soon"}],"extra":1})",
       "Flight: legs[0].etaMs: expected integer, got string"},
      {R"({"id":1,"phase":"CRUISE","legs":[],"extra":1,"id":2})", "id: key given twice"},
      {R"([])", "Flight: expected object, got array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      parse_as<Flight>(c.json);
      // Reached only if nothing was thrown; without it a wrongly accepted record would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

TEST(JsonRead, PassesRawValuesOnUnchanged) {
  const char* text =
      R"({"id":1,"phase":"BOARDING","legs":[],"extra":{"z":1.50,"a":[true,null,"x"],"big":18446744073709551615}})";
  const Flight f = parse_as<Flight>(text);
  EXPECT_EQ(f.phase, Phase::Boarding);
  // Key order survives, and so does the largest uint64, which neither int64 nor double could hold
  // exactly. Numbers are kept by value and not by spelling, so 1.50 comes back as 1.5.
  EXPECT_EQ(dump(f.extra), R"({"z":1.5,"a":[true,null,"x"],"big":18446744073709551615})");
}

}  // namespace
}  // namespace tarnel::json
