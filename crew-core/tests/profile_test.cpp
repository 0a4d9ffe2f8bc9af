/*
 * Loads TOML profile text through load_profile and checks the Profile it yields, then checks how
 * two stations line up their variable tables. The first tests read the embedded profiles, and
 * later ones feed small inline texts that isolate defaults, includes, map keys and error messages.
 * Position in vars matters throughout: an include puts the included variables first, and an
 * override keeps the included position, so that an index means the same variable in generic and in
 * the aircraft profiles built on it. The index map tests cover stations whose tables differ, where
 * match_profiles builds a map for each direction and the index functions read them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crew_core/profile/index_maps.h"
#include "crew_core/profile/loader.h"

namespace tarnel::crew {
namespace {

// A failed load is recorded but does not stop the test, and the caller then gets an empty Profile.
// EXPECT is needed here because gtest's ASSERT macros return without a value, which does not
// compile in a function that returns one.
Profile load(std::string_view text) {
  auto p = load_profile(text);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().message());
  return p.ok() ? std::move(p).value() : Profile{};
}

// Compares get exactly and returns the first match, or nullptr when there is none. The pointer
// leads into p.vars, so it is valid only while that profile lives and its vector is not changed.
const ProfileVar* find_var(const Profile& p, std::string_view get) {
  for (const auto& v : p.vars) {
    if (v.get == get) return &v;
  }
  return nullptr;
}

TEST(crew_profile, LoadsTheNineEmbeddedProfilesWithTheirHeaders) {
  struct Case {
    const char* name;
    const char* label;
    std::vector<std::string> titles;
    std::optional<SdkKind> sdk;
    std::size_t own_vars;  // variables beyond generic's 81 that the file adds
  };
  const Case cases[] = {
      {"generic", "generic", {}, std::nullopt, 0},
      {"bbs757", "BlueBird 757-200", {"BlueBird 757"}, std::nullopt, 1},
      {"pmdg777",
       "PMDG 777",
       {"PMDG 777", "777-300ER", "777-200ER", "777-200LR", "777F"},
       SdkKind::Pmdg777,
       4},
      {"ifly737", "iFly 737 MAX 8", {"737-MAX8"}, SdkKind::Ifly737, 2},
      {"inia350", "iniBuilds A350", {"A350-900", "A350-1000"}, std::nullopt, 0},
      {"tlsa346", "ToLiss A346", {"A346"}, std::nullopt, 1},
      {"fnxa320", "Fenix A320", {"Fenix"}, std::nullopt, 0},
      {"fsla32x", "FSLabs A32X", {"FSLabs"}, std::nullopt, 1},
      {"iniglex", "iniBuilds Global 6000", {"Global 6000", "Global Jet", "GLEX"}, std::nullopt, 0},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.emplace_back(c.name);
  // Vectors compare element by element, so the order of the names is checked as well as the names
  // themselves.
  EXPECT_EQ(embedded_profile_names(), names);

  // Loaded once as the reference for the index comparison in the loop below.
  auto generic = load(*embedded_profile_text("generic"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = embedded_profile_text(c.name);
    ASSERT_TRUE(text.has_value());
    const Profile p = load(*text);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(p.titles, c.titles);
    EXPECT_EQ(p.sdk, c.sdk);
    EXPECT_EQ(p.version, 1u);
    // ASSERT, since the loop below indexes up to 80 and must not run on a shorter table. For
    // pmdg777 the expected size is 81 + 4 = 85.
    ASSERT_EQ(p.vars.size(), 81 + c.own_vars);
    // Every aircraft profile keeps generic's variables at generic's indices.
    for (std::size_t i = 0; i < 81; ++i) EXPECT_EQ(p.vars[i].get, generic.vars[i].get);
  }
  // Names are matched with their case, and an empty name finds nothing here. That differs from
  // select_profile, which answers an empty title with generic.
  EXPECT_FALSE(embedded_profile_text("Generic").has_value());
  EXPECT_FALSE(embedded_profile_text("").has_value());
}

TEST(crew_profile, GenericProfileHasItsEightyOneRows) {
  const Profile p = load(*embedded_profile_text("generic"));
  ASSERT_EQ(p.vars.size(), 81u);
  struct Row {
    std::size_t index;
    const char* get;
    // nullopt means that the profile gives no way to write the variable, which is not the same as
    // an empty string.
    std::optional<std::string> set;
    const char* units;
    VarClass var_class;
    double tol;
  };
  // A sample from across the table, including both ends (0 and 80). Inserting or moving a variable
  // in the generic file shifts the rows after it and fails here.
  const Row rows[] = {
      {0, "A:PLANE LATITUDE", std::nullopt, "degrees", VarClass::Physics, 0},
      {12, "A:SIM ON GROUND", std::nullopt, "bool", VarClass::Physics, 0},
      {14, "A:GROUND VELOCITY", std::nullopt, "knots", VarClass::Physics, 0},
      {15, "A:AILERON POSITION", "K:AXIS_AILERONS_SET", "position 16k", VarClass::Controls, 16},
      {22, "A:GENERAL ENG THROTTLE LEVER POSITION:4", "K:THROTTLE4_SET", "position 16k",
       VarClass::Controls, 16},
      {24, "A:FLAPS HANDLE PERCENT", "K:FLAPS_SET", "percent", VarClass::Controls, 0.5},
      {26, "A:BRAKE PARKING POSITION", "K:PARKING_BRAKE_SET", "bool", VarClass::Controls, 0},
      {27, "A:AUTOPILOT MASTER", "K:AP_MASTER", "bool", VarClass::State, 0},
      {28, "A:AUTOPILOT HEADING LOCK DIR", "K:HEADING_BUG_SET", "degrees", VarClass::State, 0.5},
      {36, "A:COM STANDBY FREQUENCY:2", "K:COM2_STBY_RADIO_SET_HZ", "hz", VarClass::State, 1000},
      {39, "A:TRANSPONDER CODE:1", "K:XPNDR_SET", "bco16", VarClass::State, 0},
      {44, "A:LIGHT LANDING", "K:LANDING_LIGHTS_SET", "bool", VarClass::State, 0},
      {47, "A:ZULU TIME", std::nullopt, "seconds", VarClass::State, 0},
      {53, "A:AMBIENT PRECIP STATE", std::nullopt, "mask", VarClass::State, 0},
      {54, "A:FUEL TANK CENTER LEVEL", "A:FUEL TANK CENTER LEVEL", "percent over 100",
       VarClass::Bulk, 0.002},
      {64, "A:FUEL TANK EXTERNAL2 LEVEL", "A:FUEL TANK EXTERNAL2 LEVEL", "percent over 100",
       VarClass::Bulk, 0.002},
      {80, "A:PAYLOAD STATION WEIGHT:16", "A:PAYLOAD STATION WEIGHT:16", "pounds", VarClass::Bulk,
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    const ProfileVar& v = p.vars[r.index];
    EXPECT_EQ(v.get, r.get);
    // Both sides are optional, so a row expecting nullopt fails if any set text is present, even
    // an empty one.
    EXPECT_EQ(v.set, r.set);
    EXPECT_EQ(v.units, r.units);
    EXPECT_EQ(v.var_class, r.var_class);
    EXPECT_EQ(v.tol, r.tol);
  }
  EXPECT_EQ(p.vars[16].transform, "-value");
  // Scales percent to the 16k range: 100 percent becomes 100 * 163.83 = 16383.
  EXPECT_EQ(p.vars[24].transform, "value * 163.83");
  EXPECT_EQ(p.vars[28].transform, "wrap360(value)");
  EXPECT_EQ(p.vars[32].transform, "value * 16");
  // A map picks a command by integer value, here one event for 0 and another for 1. This variable
  // has a set as well, as its row above shows, so the two may be present together.
  EXPECT_EQ(p.vars[27].map,
            (std::map<std::int64_t, std::string>{{0, "K:AUTOPILOT_OFF"}, {1, "K:AUTOPILOT_ON"}}));
  // Indexed by the numeric value of VarClass, so reordering the enum breaks the expectations
  // below. The fifth slot is for Event; the four expected counts add up to 15 + 12 + 27 + 27 = 81,
  // which leaves no room for an event in generic.
  std::size_t counts[5] = {};
  for (const auto& v : p.vars) ++counts[static_cast<int>(v.var_class)];
  EXPECT_EQ(counts[0], 15u);  // physics
  EXPECT_EQ(counts[1], 12u);  // controls
  EXPECT_EQ(counts[2], 27u);  // state
  EXPECT_EQ(counts[3], 27u);  // bulk
}

TEST(crew_profile, AircraftProfilesCarryTheirTellingRows) {
  const Profile bbs = load(*embedded_profile_text("bbs757"));
  EXPECT_EQ(bbs.vars[28].get, "A:AUTOPILOT HEADING LOCK DIR");
  // Generic has both a set and a transform at index 28. Their absence here shows that an override
  // replaces the whole row and does not merge with the included one.
  EXPECT_FALSE(bbs.vars[28].set.has_value());
  EXPECT_FALSE(bbs.vars[28].transform.has_value());
  // The fields are the increase and decrease events, the most clicks per frame (10) and the value
  // of one click (1.0).
  EXPECT_EQ(bbs.vars[30].step, (Step{"K:AP_SPD_VAR_INC", "K:AP_SPD_VAR_DEC", 10, 1.0}));
  const ProfileVar* kohlsman = find_var(bbs, "A:KOHLSMAN SETTING MB:2");
  // Stops the test before the pointer is used, as a missing variable gives nullptr.
  ASSERT_NE(kohlsman, nullptr);
  EXPECT_EQ(kohlsman->set, "2 value (>K:2:KOHLSMAN_SET)");
  EXPECT_EQ(kohlsman->transform, "value * 16");

  const Profile pmdg = load(*embedded_profile_text("pmdg777"));
  const ProfileVar* flaps = find_var(pmdg, "P:FCTL_Flaps_Lever");
  ASSERT_NE(flaps, nullptr);
  // There is no set on this variable; its seven map entries hold the events, one for each lever
  // position.
  EXPECT_FALSE(flaps->set.has_value());
  EXPECT_EQ(flaps->var_class, VarClass::Controls);
  ASSERT_TRUE(flaps->map.has_value());
  EXPECT_EQ(flaps->map->size(), 7u);
  // The key is the position number, not the flap angle: position 3 selects the event for flaps 15.
  EXPECT_EQ(flaps->map->at(3), "E:EVT_CONTROL_STAND_FLAPS_LEVER_15:L");
  EXPECT_EQ(find_var(pmdg, "P:MCP_Heading")->set, "E:EVT_MCP_HDGTRK_SET");
  // The offset keeps descents from going negative: -1800 is sent as 8200, and 0 as 10000.
  EXPECT_EQ(find_var(pmdg, "P:MCP_VertSpeed")->transform, "value + 10000");
  EXPECT_EQ(find_var(pmdg, "E:EVT_CDU_L_L1")->var_class, VarClass::Event);

  const Profile ifly = load(*embedded_profile_text("ifly737"));
  const ProfileVar* vnav = find_var(ifly, "L:VC_VNAV_SW_VAL");
  EXPECT_FALSE(vnav->set.has_value());  // read-only: the "L:" rule is off
  // The key is the value read from the switch (10), while the text writes a different number (3)
  // to another variable.
  EXPECT_EQ(vnav->map->at(10), "3 (>L:VC_Automatic_Flight_trigger_VAL)");
  EXPECT_EQ(find_var(ifly, "I:MCP_HDG")->set, "IC:AUTOMATICFLIGHT_HDG_SEL_SET");

  const Profile a350 = load(*embedded_profile_text("inia350"));
  // The profile adds no variables of its own, so this override sits at generic's heading index and
  // changes only how the heading is written, not which variable is read.
  EXPECT_EQ(a350.vars[28].set, "value (>L:INI_HEADING_DIAL)");

  const Profile a346 = load(*embedded_profile_text("tlsa346"));
  const ProfileVar* window = find_var(a346, "L:TLS_FCU_HDG_WINDOW_VALUE");
  // A step and a transform can stand on the same variable.
  EXPECT_TRUE(window->step.has_value());
  EXPECT_EQ(window->transform, "wrap360(value)");

  const Profile fsl = load(*embedded_profile_text("fsla32x"));
  const ProfileVar* speed = find_var(fsl, "L:FSL_FCU_SPD");
  // Both directions fire the same event and differ only in the number passed to it, so the number
  // is what tells an increase from a decrease.
  EXPECT_EQ(speed->step, (Step{"71226 (>K:ROTOR_BRAKE)", "71227 (>K:ROTOR_BRAKE)", 1, 1.0}));
  EXPECT_EQ(speed->set, "L:FSL_FCU_SPD");  // the "L:" rule
}

// Each variable in the text isolates one default or one edge of the rule that an "L:" variable
// without a set is written through its own name. The expectations follow by index, so a variable
// added in the middle shifts the ones after it.
TEST(crew_profile, AppliesDefaultsAndTheLocalVariableRule) {
  const Profile p = load(R"(
name = "t"
version = 4294967295
[[var]]
get = "L:ONE"
class = "state"
step = { inc = "i", dec = "d", max_per_frame = 0 }
[[var]]
get = "L:TWO"
class = "state"
readonly = true
[[var]]
get = "A:THREE"
class = "bulk"
tol = 3
[[var]]
get = "L"
class = "event"
[[var]]
get = "L:"
class = "controls"
tol = 0.25
[[var]]
get = "L:FIVE"
set = "K:FIVE"
class = "physics"
unknown_key = [1, 2]
)");
  // With no label in the text, the name serves as the label.
  EXPECT_EQ(p.label, "t");
  // The largest value that fits in 32 bits is still accepted; one more is refused in the error
  // test below.
  EXPECT_EQ(p.version, 4294967295u);
  EXPECT_TRUE(p.titles.empty());
  ASSERT_EQ(p.vars.size(), 6u);
  EXPECT_EQ(p.vars[0].units, "number");
  EXPECT_EQ(p.vars[0].tol, 0);
  // Left out of the step, click falls back to 1.0. A max_per_frame of 0 also loads without an
  // error.
  EXPECT_EQ(p.vars[0].step->click, 1.0);
  // The rule applies even though the variable has a step.
  EXPECT_EQ(p.vars[0].set, "L:ONE");
  // With readonly = true the rule is off, so no set is filled in.
  EXPECT_FALSE(p.vars[1].set.has_value());
  // The text gives the integer 3, which is accepted where a floating-point number is expected.
  EXPECT_EQ(p.vars[2].tol, 3.0);
  // The rule does not reach "A:" variables, which stay without a set unless the file gives one.
  EXPECT_FALSE(p.vars[2].set.has_value());
  // "L" without the colon does not count as a local variable, whereas the bare prefix "L:" on the
  // next variable does.
  EXPECT_FALSE(p.vars[3].set.has_value());
  EXPECT_EQ(p.vars[4].set, "L:");
  // A set given in the file wins over the rule. The unknown key in this variable does not make the
  // load fail.
  EXPECT_EQ(p.vars[5].set, "K:FIVE");
}

TEST(crew_profile, OverridesIncludedVariablesInPlace) {
  const Profile p = load(R"(
name = "t"
version = 1
include = ["generic"]
[[var]]
get = "A:NEW"
class = "state"
[[var]]
get = "A:AUTOPILOT HEADING LOCK DIR"
units = "degrees"
class = "state"
)");
  // One new variable and one override make 81 + 1 = 82; an appended override would make 83.
  ASSERT_EQ(p.vars.size(), 82u);
  EXPECT_EQ(p.vars[28].get, "A:AUTOPILOT HEADING LOCK DIR");
  EXPECT_FALSE(p.vars[28].set.has_value());
  // A:NEW stands before the override in the text and still lands at 81, right after the included
  // variables.
  EXPECT_EQ(p.vars[81].get, "A:NEW");
}

TEST(crew_profile, ConvertsMapKeys) {
  const Profile p = load(R"(
name = "t"
version = 1
[[var]]
get = "A:X"
class = "state"
map = { " 7 " = "seven", "+3" = "three", -2 = "minus two", "-9223372036854775808" = "min", "	12 " = "twelve", "\u00A011\u3000" = "eleven" }
[[var]]
get = "A:Y"
class = "state"
map = { "10" = "later", " 10" = "earlier" }
)");
  // INT64_MIN is the edge case: its digits without the sign exceed the largest int64, so a
  // conversion that parses them as a positive int64 and then negates would refuse it.
  const std::map<std::int64_t, std::string> expected{
      {7, "seven"},       {3, "three"},   {-2, "minus two"},
      {INT64_MIN, "min"}, {12, "twelve"}, {11, "eleven"},
  };
  EXPECT_EQ(p.vars[0].map, expected);
  // Both keys give 10; "10" sorts after " 10" and wins.
  EXPECT_EQ(p.vars[1].map, (std::map<std::int64_t, std::string>{{10, "later"}}));
}

// Each text breaks one rule, or two where the order of errors is tested. The messages are compared
// as text, so a change of wording in the loader has to be made here too.
TEST(crew_profile, RefusesBadProfilesWithTheirMessages) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // the whole message, or its start when it ends in "..."
  };
  const std::string head = "name = \"t\"\nversion = 1\n";
  auto var = [&](std::string body) { return head + "[[var]]\n" + body; };
  const Case cases[] = {
      {"duplicate",
       var("get = \"A:X\"\nclass = \"state\"\n[[var]]\nget = \"A:X\"\nclass = \"bulk\"\n"),
       "variable A:X is defined twice in one file"},
      {"duplicate empty get",
       var("get = \"\"\nclass = \"state\"\n[[var]]\nget = \"\"\nclass = \"state\"\n"),
       "variable  is defined twice in one file"},
      {"step without get",
       var("get = \"\"\nclass = \"state\"\nstep = { inc = \"i\", dec = \"d\", max_per_frame = 1 "
           "}\n"),
       "variable  has a step but no readable get"},
      {"missing include", head + "include = [\"generic\", \"nope\"]\n",
       "included module nope was not found"},
      {"map key 1.5", var("get = \"A:X\"\nclass = \"state\"\nmap = { \"1.5\" = \"x\" }\n"),
       "profile is not valid TOML: map key 1.5 is not an integer"},
      {"empty map key", var("get = \"A:X\"\nclass = \"state\"\nmap = { \"\" = \"x\" }\n"),
       "profile is not valid TOML: map key  is not an integer"},
      {"lone sign", var("get = \"A:X\"\nclass = \"state\"\nmap = { \"-\" = \"x\" }\n"),
       "profile is not valid TOML: map key - is not an integer"},
      {"overflowing key",
       var("get = \"A:X\"\nclass = \"state\"\nmap = { \"9223372036854775808\" = \"x\" }\n"),
       "profile is not valid TOML: map key 9223372036854775808 is not an integer"},
      {"two signs", var("get = \"A:X\"\nclass = \"state\"\nmap = { \"+-1\" = \"x\" }\n"),
       "profile is not valid TOML: map key +-1 is not an integer"},
      {"missing name", "version = 1\n", "profile is not valid TOML: missing key \"name\"..."},
      {"missing version", "name = \"t\"\n",
       "profile is not valid TOML: missing key \"version\"..."},
      {"missing get", var("class = \"state\"\n"),
       "profile is not valid TOML: missing key \"get\" (line 3, column 1)"},
      {"missing class", var("get = \"A:X\"\n"),
       "profile is not valid TOML: missing key \"class\"..."},
      {"missing inc",
       var("get = \"A:X\"\nclass = \"state\"\nstep = { dec = \"d\", max_per_frame = 1 }\n"),
       "profile is not valid TOML: missing key \"inc\"..."},
      {"missing dec",
       var("get = \"A:X\"\nclass = \"state\"\nstep = { inc = \"i\", max_per_frame = 1 }\n"),
       "profile is not valid TOML: missing key \"dec\"..."},
      {"missing max_per_frame",
       var("get = \"A:X\"\nclass = \"state\"\nstep = { inc = \"i\", dec = \"d\" }\n"),
       "profile is not valid TOML: missing key \"max_per_frame\"..."},
      {"class other", var("get = \"A:X\"\nclass = \"other\"\n"),
       "profile is not valid TOML: unknown class \"other\" (line 5, column 9)"},
      {"negative version", "name = \"t\"\nversion = -1\n",
       "profile is not valid TOML: key \"version\" must be an integer from 0 to 4294967295 (line "
       "2, column 11)"},
      {"version too large", "name = \"t\"\nversion = 4294967296\n",
       "profile is not valid TOML: key \"version\" must be an integer from 0 to 4294967295..."},
      {"unknown sdk", head + "[sdk]\nkind = \"a320\"\n",
       "profile is not valid TOML: unknown sdk kind \"a320\"..."},
      {"tol as text", var("get = \"A:X\"\nclass = \"state\"\ntol = \"1\"\n"),
       "profile is not valid TOML: key \"tol\" must be a number..."},
      {"titles not strings", head + "titles = [1]\n",
       "profile is not valid TOML: key \"titles\" must be an array of strings..."},
      {"map value not text", var("get = \"A:X\"\nclass = \"state\"\nmap = { \"1\" = 2 }\n"),
       "profile is not valid TOML: key \"map\" must be a table of strings..."},
      {"syntax", "name = \n", "profile is not valid TOML: ... (line 1, column 8)"},
      {"duplicate key", "name = \"a\"\nname = \"b\"\n", "profile is not valid TOML: ..."},
      // Errors surface in order: includes before own variables, variables in file order.
      {"include before variable",
       head + "include = [\"nope\"]\n[[var]]\nget = \"A:X\"\nclass = \"state\"\n[[var]]\nget = "
              "\"A:X\"\nclass = \"state\"\n",
       "included module nope was not found"},
      {"duplicate before later bad key",
       var("get = \"A:X\"\nclass = \"state\"\n[[var]]\nget = \"A:X\"\nclass = \"state\"\nmap = { "
           "\"x\" = \"y\" }\n"),
       "variable A:X is defined twice in one file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = load_profile(c.text);
    // ASSERT, because error() below may only be asked of a failed load.
    ASSERT_FALSE(p.ok());
    const std::string message = p.error().message();
    if (c.message.ends_with("...")) {
      // Drops the three dots and compares only the start, for cases that leave the rest, such as
      // the position, open.
      const std::string prefix = c.message.substr(0, c.message.size() - 3);
      const auto suffix_at = prefix.find("...");
      if (suffix_at == std::string::npos) {
        EXPECT_TRUE(message.starts_with(prefix)) << message;
      } else {
        EXPECT_TRUE(message.starts_with(prefix.substr(0, suffix_at))) << message;
      }
    } else if (const auto at = c.message.find("... "); at != std::string::npos) {
      EXPECT_TRUE(message.starts_with(c.message.substr(0, at))) << message;
      EXPECT_TRUE(message.ends_with(c.message.substr(at + 4))) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

// A title selects a profile when it contains one of that profile's titles anywhere, ignoring case:
// "Boeing 777f cargo" matches the entry "777F". A title that matches nothing, or an empty one,
// gives generic.
TEST(crew_profile, SelectsTheProfileByAircraftTitle) {
  struct Case {
    const char* title;
    const char* profile;
  };
  const Case cases[] = {
      {"BlueBird 757-200 Tarnel livery", "bbs757"},
      {"Boeing 777f cargo", "pmdg777"},
      {"PMDG 777-300ER", "pmdg777"},
      {"A320 by FENIX Simulations", "fnxa320"},
      {"iniBuilds A350-1000", "inia350"},
      {"ToLiss A346", "tlsa346"},
      {"FSLabs A321", "fsla32x"},
      {"iFly 737-MAX8", "ifly737"},
      {"Bombardier GLEX", "iniglex"},
      {"", "generic"},
      {"Cessna 172", "generic"},
      // Matches entries of two profiles: the earlier in table order wins.
      {"FSLabs livery on a Fenix", "fnxa320"},
      {"BlueBird 757 meets 777F", "bbs757"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_profile(c.title).name, c.profile) << c.title;
  }
  // The fallback is the loaded generic profile with its variables, not an empty one that merely
  // bears the name.
  EXPECT_EQ(select_profile("").vars.size(), 81u);
}

// The expected values list local_to_peer first, with one entry per local variable, then
// peer_to_local, with one entry per name in the host's list, then the version. nullopt marks a
// variable that the other side lacks.
TEST(crew_index_maps, MatchesTwoStationsTables) {
  Profile own;
  own.name = "generic";
  own.version = 1;
  for (const char* get : {"A", "B", "C"}) own.vars.push_back(ProfileVar{.get = get});
  using Map = IndexMap;
  // Captures own by reference, so the later change of own.version reaches the calls made after it.
  auto match = [&](std::vector<std::string> names, std::uint32_t version = 1) {
    auto m = match_profiles(own, "generic", version, names);
    EXPECT_TRUE(m.ok());
    return m.ok() ? std::move(m).value() : IndexMaps{};
  };

  // Equal lists give the identity in both directions.
  EXPECT_EQ(match({"A", "B", "C"}), (IndexMaps{Map{0, 1, 2}, Map{0, 1, 2}, 1}));
  // The host has one variable more.
  EXPECT_EQ(match({"A", "B", "X", "C"}), (IndexMaps{Map{0, 1, 3}, Map{0, 1, std::nullopt, 2}, 1}));
  // A local variable the host lacks.
  EXPECT_EQ(match({"A", "C"}), (IndexMaps{Map{0, std::nullopt, 1}, Map{0, 2}, 1}));
  // Repeated names: local variables map to the first position; both positions map.
  EXPECT_EQ(match({"B", "B", "A"}), (IndexMaps{Map{2, 0, std::nullopt}, Map{1, 1, 0}, 1}));
  // An empty host list still leaves one empty entry per local variable, while the other direction
  // has no entries.
  EXPECT_EQ(match({}), (IndexMaps{Map{std::nullopt, std::nullopt, std::nullopt}, Map{}, 1}));
  // Variable names are compared with their case, so none of these match.
  EXPECT_EQ(match({"a", "b", "c"}).peer_to_local, (Map{std::nullopt, std::nullopt, std::nullopt}));
  // The higher of the two versions is kept: 3 from the peer over the local 1 here, and the local 3
  // over the peer's 1 below.
  EXPECT_EQ(match({"A"}, 3).version, 3u);
  own.version = 3;
  EXPECT_EQ(match({"A"}, 1).version, 3u);

  auto other = match_profiles(own, "Generic", 1, {"A"});
  ASSERT_FALSE(other.ok());
  // The aircraft names differ only in case and are still refused. The error holds the local name
  // first and the peer's second.
  EXPECT_EQ(other.error(), (DifferentAircraft{"generic", "Generic"}));
}

TEST(crew_index_maps, NeverMatchesPositionsBeyondSixteenBits) {
  Profile own;
  own.name = "big";
  own.vars.push_back(ProfileVar{.get = "TARGET"});
  own.vars.push_back(ProfileVar{.get = "SECOND"});
  // The host's only copy of TARGET sits at position 65,537, which would wrap
  // to index 1 (SECOND) in 16 bits.
  std::vector<std::string> names(65537, "filler");
  names.push_back("TARGET");
  // Puts a real match at index 1, so a wrapped position for TARGET (65537 - 65536 = 1) would point
  // at the wrong variable instead of at filler.
  names[1] = "SECOND";
  auto maps = match_profiles(own, "big", 1, names);
  ASSERT_TRUE(maps.ok());
  // TARGET gets no peer index at all rather than a wrapped one, and SECOND still maps normally.
  EXPECT_EQ(maps->local_to_peer, (IndexMap{std::nullopt, 1}));
  EXPECT_EQ(maps->peer_to_local[65537], 0);  // reachable only through a wider index
}

TEST(crew_index_maps, TranslatesIndicesWithAndWithoutMaps) {
  // Without maps the index passes through unchanged, but only below the local count: of 927
  // variables, 926 is the last valid index.
  EXPECT_EQ(peer_to_local_index(nullptr, 927, 926), 926);
  EXPECT_EQ(peer_to_local_index(nullptr, 927, 927), std::nullopt);
  // The last peer entry is 5 although the calls below give a local count of 3, to show that an
  // entry in the map is still checked against the table size.
  const IndexMaps maps{{1, std::nullopt, 0}, {2, 0, std::nullopt, 5}, 1};
  EXPECT_EQ(peer_to_local_index(&maps, 3, 0), 2);
  EXPECT_EQ(peer_to_local_index(&maps, 3, 2), std::nullopt);  // not shared
  EXPECT_EQ(peer_to_local_index(&maps, 3, 3), std::nullopt);  // beyond the local table
  EXPECT_EQ(peer_to_local_index(&maps, 3, 4), std::nullopt);  // beyond the host's list
  // No count is passed in this direction, so without maps the index comes back as it is.
  EXPECT_EQ(local_to_peer_index(nullptr, 7), 7);
  EXPECT_EQ(local_to_peer_index(&maps, 0), 1);
  EXPECT_EQ(local_to_peer_index(&maps, 1), std::nullopt);
  // Index 3 is one past the end of the three local entries and gives nullopt rather than a read
  // beyond the vector.
  EXPECT_EQ(local_to_peer_index(&maps, 3), std::nullopt);
  EXPECT_EQ(clone_index_map(maps.peer_to_local), maps.peer_to_local);
}

}  // namespace
}  // namespace tarnel::crew
