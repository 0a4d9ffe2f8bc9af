// Writing records: every key, in order, null for absent values.
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_reader.h"

namespace tarnel::json {
namespace {

enum class Phase { Boarding, Cruise };

// The writer's counterpart to a read_json overload: add("phase", ...) gets its text here. The
// chosen literal converts to a Value on return.
Value write_json(Phase p) {
  return p == Phase::Boarding ? "BOARDING" : "CRUISE";
}

struct Mark {
  std::int64_t at_ms;
  std::optional<double> fuel_kg;

  // An empty fuel_kg is still written, as null, so the key is present in each mark.
  Value to_json() const { return ObjectWriter().add("atMs", at_ms).add("fuelKg", fuel_kg).take(); }
  static Mark from_json(const Value& v) {
    ObjectReader r(v, "Mark");
    // Uses the same keys as to_json, which the round trip test below depends on.
    return {r.required<std::int64_t>("atMs"), r.optional<double>("fuelKg")};
  }
  // Compares the doubles exactly, so a round trip that loses even the last bit is noticed.
  bool operator==(const Mark&) const = default;
};

struct Report {
  std::string pirep_id;
  std::optional<std::string> remarks;
  Phase phase;
  std::optional<Mark> out;
  std::vector<Mark> marks;
  std::uint16_t level;
  bool diverted;
  Value raw;

  // The order of the add calls is the order of the keys in the output.
  Value to_json() const {
    return ObjectWriter()
        .add("pirepId", pirep_id)
        .add("remarks", remarks)
        .add("phase", phase)
        .add("out", out)
        .add("marks", marks)
        .add("level", level)
        .add("diverted", diverted)
        .add("raw", raw)
        .take();
  }
};

TEST(JsonWrite, WritesEveryKeyInRecordOrderWithNullForAbsentValues) {
  // Three kinds of emptiness: an absent optional and a default Value become null, while an empty
  // vector becomes [].
  const Report empty{"P-1", std::nullopt, Phase::Boarding, std::nullopt, {}, 350, false, Value()};
  EXPECT_EQ(dump(write(empty)),
            R"({"pirepId":"P-1","remarks":null,"phase":"BOARDING","out":null,"marks":[],)"
            R"("level":350,"diverted":false,"raw":null})");

  const Report full{"P-2",
                    "late",
                    Phase::Cruise,
                    Mark{1700000000000, 35000.0},
                    {Mark{1, std::nullopt}, Mark{2, 0.25}},
                    65535,
                    true,
                    parse(R"({"b":1,"a":2})")};
  // A whole double keeps its fraction part, 35000.0, and the raw object keeps b before a instead
  // of being sorted.
  EXPECT_EQ(dump(write(full)), R"({"pirepId":"P-2","remarks":"late","phase":"CRUISE",)"
                               R"("out":{"atMs":1700000000000,"fuelKg":35000.0},)"
                               R"("marks":[{"atMs":1,"fuelKg":null},{"atMs":2,"fuelKg":0.25}],)"
                               R"("level":65535,"diverted":true,"raw":{"b":1,"a":2}})");
}

TEST(JsonWrite, RecordsReadBackEqual) {
  // The smallest int64 is computed because its digits without the sign do not fit a long long
  // literal. 1.0 / 3.0 has no short decimal form, so it tests the precision of the written text.
  const std::vector<Mark> marks{
      {-9223372036854775807LL - 1, 1.0 / 3.0}, {0, std::nullopt}, {9223372036854775807LL, 35000.0}};
  EXPECT_EQ(parse_as<std::vector<Mark>>(dump(write(marks))), marks);
}

TEST(JsonWrite, RefusesAKeyAddedTwice) {
  ObjectWriter w;
  w.add("a", 1);
  // A repeated key is reported as a logic_error at the second add, before any text is produced.
  EXPECT_THROW(w.add("a", 2), std::logic_error);
}

}  // namespace
}  // namespace tarnel::json
