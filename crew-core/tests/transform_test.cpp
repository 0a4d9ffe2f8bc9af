/*
 * Pins the behaviour of the transform language and of the steps that turn a transformed value into
 * a simulator action. Most tests walk a table of inputs and expected results, tagging failures
 * with the row they came from. The first tests cover evaluation, error kinds and messages, nesting
 * depth and number reading. The rest cover printing a value, substituting it into calculator code,
 * snapping it to a map key, and finally build_sim_write, which chooses between a map entry, knob
 * steps, calculator code and a plain write.
 */
#include "crew_core/expr/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "crew_core/expr/sim_action.h"

namespace tarnel::crew {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(crew_transform, EvaluatesTheGoodTransforms) {
  struct Case {
    const char* text;
    double value;
    double result;
  };
  // Some rows settle choices that are easy to change by accident. Halves round away from zero, %
  // keeps the sign of the dividend (-7 % 3 is -1), and clamp with crossed bounds ends on the upper
  // one: 5 raised to 10, then lowered to 0. "10 - 4 - 3" must group from the left, since grouping
  // from the right would give 9. "1 ? 2 : 0 ? 3 : 4" must group from the right, since (1 ? 2 : 0)
  // ? 3 : 4 would give 3.
  const Case cases[] = {
      {"-value", 8192, -8192},
      {"value * 163.83", 50, 8191.5},
      {"value * 16", 1013.25, 16212},
      {"value - 16384", 0, -16384},
      {"value + 10000", -500, 9500},
      {"wrap360(value)", -90, 270},
      {"wrap360(value)", 725, 5},
      {"wrap360(value)", 360, 0},
      {"clamp(value, 0, 100)", 150, 100},
      {"clamp(value, 10, 0)", 5, 0},
      {"round(value)", 2.5, 3},
      {"round(value)", -2.5, -3},
      {"value > 0 ? 1 : 0", 0, 0},
      {"value && 1", 5, 1},
      {"value || 0", 0, 0},
      {"!value", 0.5, 0},
      {"--value", 4, 4},
      {"-7 % 3", 123, -1},
      // Precedence, associativity and the rest of the language.
      {"1 + 2 * 3", 0, 7},
      {"(1 + 2) * 3", 0, 9},
      {"10 - 4 - 3", 0, 3},
      {"16 / 4 / 2", 0, 2},
      {"1 ? 2 : 0 ? 3 : 4", 0, 2},
      {"0 ? 2 : 0 ? 3 : 4", 0, 4},
      {"1 + 1 == 2", 0, 1},
      {"2 >= 2 && 3 <= 1 || 1", 0, 1},
      {"value != 3", 3, 0},
      {"\tabs(value)\n+ .5", -2, 2.5},
      {"min(value, 2) + max(value, 2)", 5, 7},
      {"floor(value) + ceil(value)", 1.5, 3},
      {"min(1, value)", kNan, 1},  // a NaN second argument gives the first
      {"max(value, 1)", 1, 1},
      {"clamp(value, 0, 1)", -0.5, 0},
      {"5.", 0, 5},
      {"0007", 0, 7},
      {"!value", kNan, 0},
      {"value ? 7 : 8", kNan, 7},  // NaN counts as not 0
      {"value || 0", kNan, 1},
      {"value && 1", kNan, 1},
      {"1 % value", kNan, kNan},  // a NaN divisor is allowed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = evaluate_transform(c.text, c.value);
    // Stops the test at the first row that fails to evaluate, because the result is dereferenced
    // below.
    ASSERT_TRUE(r.ok()) << r.error().message();
    // NaN never equals itself, so a row that expects NaN needs its own check.
    if (std::isnan(c.result)) {
      EXPECT_TRUE(std::isnan(*r));
    } else {
      // Allows a few units in the last place, so a product such as 50 * 163.83 need not match the
      // literal bit for bit.
      EXPECT_DOUBLE_EQ(*r, c.result);
    }
  }
}

// NaN is unordered, so "value == 1" and even "value == value" give 0 while "value != value" gives
// 1.
TEST(crew_transform, ComparisonsWithNanAreFalseExceptNotEqual) {
  for (const char* op : {"<", ">", "<=", ">=", "=="}) {
    EXPECT_EQ(*evaluate_transform(std::string("value ") + op + " 1", kNan), 0) << op;
  }
  EXPECT_EQ(*evaluate_transform("value != value", kNan), 1);
}

TEST(crew_transform, FailsTheBadTransformsWithTheirMessages) {
  struct Case {
    const char* text;
    ExprError::Kind kind;
    const char* message;
  };
  using K = ExprError::Kind;
  // The first row fails although its condition picks 2, so the branch not taken is evaluated too.
  // "1e5" shows there is no exponent form: the number ends after 1 and "e5" is read as an
  // identifier. Comparisons do not chain, and there is a unary minus but no unary plus.
  const Case cases[] = {
      {"1 ? 2 : 3/0", K::DivisionByZero, "division by zero"},
      {"min(value, 0/0)", K::DivisionByZero, "division by zero"},
      {"1 % -0", K::DivisionByZero, "division by zero"},
      {"abs(1, 2)", K::Arity, "abs takes 1 arguments"},
      {"clamp()", K::Arity, "clamp takes 3 arguments"},
      {"foo(1)", K::UnknownIdentifier, "unknown identifier foo"},
      {"foo", K::UnknownIdentifier, "unknown identifier foo"},
      {"Value", K::UnknownIdentifier, "unknown identifier Value"},
      {"1e5", K::Syntax, "syntax error: unexpected Ident(\"e5\")"},
      {"min(1 2)", K::Syntax, "syntax error: expected Comma"},
      {"(1", K::Syntax, "syntax error: expected RParen"},
      {"1 ? 2", K::Syntax, "syntax error: expected Colon"},
      {"2 = 2", K::Syntax, "syntax error: unexpected character ="},
      {"1 & 1", K::Syntax, "syntax error: unexpected character &"},
      {"value °", K::Syntax, "syntax error: unexpected character °"},
      {"1..2", K::Syntax, "syntax error: bad number 1..2"},
      {".", K::Syntax, "syntax error: bad number ."},
      {"", K::Syntax, "syntax error: unexpected end of expression"},
      {" \t\r\n", K::Syntax, "syntax error: unexpected end of expression"},
      {"*2", K::Syntax, "syntax error: unexpected Op(\"*\")"},
      {"1 2", K::Syntax, "syntax error: unexpected Num(2.0)"},
      {"1 0.5", K::Syntax, "syntax error: unexpected Num(0.5)"},
      {"1 < 2 < 3", K::Syntax, "syntax error: unexpected Op(\"<\")"},
      {"1 < 2 == 1", K::Syntax, "syntax error: unexpected Op(\"==\")"},
      {"value(1)", K::Syntax, "syntax error: unexpected LParen"},
      {"1 )", K::Syntax, "syntax error: unexpected RParen"},
      {"abs(1,)", K::Syntax, "syntax error: unexpected RParen"},
      {"1 x", K::Syntax, "syntax error: unexpected Ident(\"x\")"},
      {"+1", K::Syntax, "syntax error: unexpected Op(\"+\")"},
      // A reading error comes before any evaluation error.
      {"1/0 + 2 = 2", K::Syntax, "syntax error: unexpected character ="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = evaluate_transform(c.text, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    // The text is compared exactly, so rewording an error or changing how a token is printed
    // breaks these rows.
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// Fifty levels must work and 100000 must be refused with an ordinary error, whichever construct
// does the nesting. The exact limit lies somewhere between and is not fixed here.
TEST(crew_transform, RefusesNestingBeyondTheDepthLimit) {
  const std::string ok = std::string(50, '(') + "1" + std::string(50, ')');
  EXPECT_EQ(*evaluate_transform(ok, 0), 1);
  // The parentheses are left unclosed on purpose: the depth error has to come before the parser
  // could miss a closing one.
  for (const std::string& deep : {std::string(100000, '(') + "1", std::string(100000, '-') + "1",
                                  std::string(100000, '!') + "1", [] {
                                    // Each "1?1:" puts the next conditional in the else branch of
                                    // the one before, so the chain nests without any brackets. It
                                    // needs a loop because the string constructor repeats only a
                                    // single character.
                                    std::string s;
                                    for (int i = 0; i < 100000; ++i) s += "1?1:";
                                    return s + "1";
                                  }()}) {
    auto r = evaluate_transform(deep, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "syntax error: expression is nested too deeply");
  }
}

// Numbers outside the range of a double are not errors: 400 nines overflow to infinity, and a 1
// after 400 decimal zeros underflows to 0.
TEST(crew_transform, ReadsHugeAndTinyDigitRuns) {
  EXPECT_EQ(*evaluate_transform(std::string(400, '9'), 0), kInf);
  EXPECT_EQ(*evaluate_transform("0." + std::string(400, '0') + "1", 0), 0);
}

TEST(crew_values, PrintsValuesForCalculatorCode) {
  struct Case {
    double x;
    const char* text;
  };
  // Values are rounded to four decimals and trailing zeros dropped, so 2.00006 gives "2.0001" and
  // 12.00004 gives "12". Large values are written out without an exponent, and values that are not
  // finite become "0". Negative zero prints "0", yet a small negative that rounds to zero keeps
  // its sign as "-0".
  const Case cases[] = {
      {kInf, "0"},
      {-kInf, "0"},
      {kNan, "0"},
      {-0.0, "0"},
      {1013.0, "1013"},
      {1013.25, "1013.25"},
      {0.00004, "0"},
      {12.00004, "12"},
      {-0.00001, "-0"},
      {-16384, "-16384"},
      {0.5, "0.5"},
      {1e20, "100000000000000000000"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1000000000000000"},
      {2.00006, "2.0001"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(c.x), c.text) << c.x;
}

// Letters and underscores join a word, so "value_x" and "xvalue" stay as they are, while a colon
// or comma ends one. The number is put in as value_text prints it, which turns NaN into "0".
TEST(crew_values, SubstitutesOnlyTheWholeWordValue) {
  EXPECT_EQ(substitute_value("2 value (>K:2:KOHLSMAN_SET)", 16208), "2 16208 (>K:2:KOHLSMAN_SET)");
  EXPECT_EQ(substitute_value("values Value value_x xvalue", 1), "values Value value_x xvalue");
  EXPECT_EQ(substitute_value("L:value,value", 2.5), "L:2.5,2.5");
  EXPECT_EQ(substitute_value("value", kNan), "0");
  EXPECT_EQ(substitute_value("é value", 3), "é 3");
  EXPECT_EQ(substitute_value("", 3), "");
}

// A reading belongs to the nearest key if it is no further away than half the gap between keys.
// With 0, 10 and 20 that is 5, so 25 still matches 20 but 26 does not. A miss past either end
// still reports the nearest key, with false.
TEST(crew_values, SnapsValuesToMapKeys) {
  const std::map<std::int64_t, std::string> tens{{0, "a"}, {10, "b"}, {20, "c"}};
  // One key leaves no gap to halve. Here 0.6 matches key 1, while 0.4 misses and reports 0, the
  // rounded reading, not the key.
  const std::map<std::int64_t, std::string> single{{1, "on"}};
  const std::map<std::int64_t, std::string> adjacent{{0, "off"}, {1, "on"}};
  // The distance between these keys does not fit in a signed 64-bit integer. As doubles both lie
  // 2^63 from 0, so a reading of 0 is a tie and goes to the lower key.
  const std::map<std::int64_t, std::string> extreme{{INT64_MIN, "lo"}, {INT64_MAX, "hi"}};
  const std::map<std::int64_t, std::string> odd{{0, "a"}, {3, "b"}};
  struct Case {
    const std::map<std::int64_t, std::string>* map;
    double x;
    MapKey expected;
  };
  const Case cases[] = {
      {&tens, 14.9, {true, 10}},
      {&tens, 15.1, {true, 20}},
      {&tens, 15.0, {true, 10}},  // equal distances: the lower key
      {&tens, 26, {false, 20}},   // beyond the last key by more than the half-gap
      {&tens, 25, {true, 20}},
      {&tens, -5, {true, 0}},
      {&tens, -5.5, {false, 0}},
      {&single, 0.6, {true, 1}},
      {&single, 0.4, {false, 0}},
      {&single, kNan, {false, 0}},
      {&single, 1e300, {false, INT64_MAX}},
      // Adjacent keys: a reading a hair off a key still belongs to it.
      {&adjacent, 0.9999, {true, 1}},
      {&adjacent, 0.0001, {true, 0}},
      {&adjacent, 1.4, {true, 1}},
      {&adjacent, 1.6, {false, 1}},
      {&odd, 1.4, {true, 0}},
      {&odd, 1.6, {true, 3}},
      {&adjacent, kNan, {false, 0}},
      {&extreme, 9e18, {true, INT64_MAX}},
      {&extreme, 0, {true, INT64_MIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(snap_to_map_key(*c.map, c.x), c.expected);
  }
}

// Fills each variable with just the fields that steer the choice, some of them competing, to show
// which one wins.
TEST(crew_values, BuildsTheSimulatorAction) {
  ProfileVar autopilot;
  autopilot.get = "A:AUTOPILOT MASTER";
  autopilot.set = "K:AP_MASTER";
  // The map wins over `set`: a value of 5 matches neither key and yields no action, not a write to
  // K:AP_MASTER.
  autopilot.map = {{0, "K:AUTOPILOT_OFF"}, {1, "K:AUTOPILOT_ON"}};
  autopilot.transform = "1/0";  // never looked at with a map
  ProfileVar knob;
  knob.get = "A:AUTOPILOT HEADING LOCK DIR";
  // `step` wins over the `set` below. The transform runs first, so 370 becomes a target of 10.
  knob.step = Step{"K:HDG_INC", "K:HDG_DEC", 10, 1.0};
  knob.transform = "wrap360(value)";
  knob.set = "K:HEADING_BUG_SET";
  ProfileVar aileron;
  aileron.get = "A:AILERON POSITION";
  aileron.set = "K:AXIS_AILERONS_SET";
  aileron.units = "position 16k";
  ProfileVar dial;
  dial.set = "value (>L:INI_HEADING_DIAL)";
  ProfileVar h_event;
  // The underscore before "value" makes it part of a longer word, so the event name must come out
  // untouched.
  h_event.set = "H:A320_Neo_CDU_1_BTN_value";
  ProfileVar h_code;
  // The same H: prefix, but with calculator code behind it, so the prefix alone must not stop the
  // substitution.
  h_code.set = "H:value (>L:X)";
  ProfileVar readonly;
  readonly.get = "A:ZULU TIME";
  ProfileVar broken;
  broken.set = "K:X";
  broken.transform = "value +";

  struct Case {
    const char* name;
    const ProfileVar* var;
    double x;
    SimAction action;
  };
  const Case cases[] = {
      {"map entry", &autopilot, 1, ExecuteAction{"K:AUTOPILOT_ON"}},
      {"map without key", &autopilot, 5, NothingAction{}},
      {"step after transform", &knob, 370, StepToAction{10}},
      {"write", &aileron, 100, WriteAction{"K:AXIS_AILERONS_SET", "position 16k", 100}},
      {"calculator code", &dial, 90, ExecuteAction{"90 (>L:INI_HEADING_DIAL)"}},
      {"H: event verbatim", &h_event, 90, ExecuteAction{"H:A320_Neo_CDU_1_BTN_value"}},
      {"H: code substituted", &h_code, 7, ExecuteAction{"H:7 (>L:X)"}},
      {"no set", &readonly, 1, NothingAction{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto action = build_sim_write(*c.var, c.x);
    ASSERT_TRUE(action.ok()) << action.error().message();
    EXPECT_EQ(*action, c.action);
  }
  // A transform that cannot be read gives its own error instead of an action, even though `set` is
  // a usable name.
  auto failed = build_sim_write(broken, 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "syntax error: unexpected end of expression");
}

}  // namespace
}  // namespace tarnel::crew
