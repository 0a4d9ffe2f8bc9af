/*
 * Pins the JSON form of a SimState from both sides: the writer must give one exact compact text,
 * and the reader must take it back unchanged, fill in the keys that may be absent and refuse bad
 * records. Two fixtures feed the tests, a state with nearly all fields away from their defaults
 * and the literal text of a default state, which the refusal cases edit one key at a time. The
 * last tests cover the nullable state, where null stands for none, and the names of the
 * simulators.
 */
#include "sim/sim_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json.h"

namespace tarnel {
namespace {

// Values differ from the defaults so that a field lost on the way shows in the round trip;
// on_ground is the exception, as false is also its default. doors_open is optional, so false here
// is distinct from its default of no value. Give a new field a non-default value here, or the
// round trip cannot notice its loss.
SimState busy_sample() {
  SimState s;
  s.t = 12.5;
  s.at_ms = 1781596800123;
  s.lat = 39.9586;
  s.lon = -116.2568;
  s.alt_ft = 35000.0;
  s.press_alt_ft = 34960.0;
  s.ind_alt_ft = 34990.5;
  s.agl_ft = 34900.0;
  s.heading_true = 359.9;
  s.gs_kt = 480.25;
  s.ias_kt = 280.0;
  s.vs_fpm = -1500.0;
  s.on_ground = false;
  s.parking_brake = true;
  s.fuel_kg = 8123.4;
  s.weight_kg = 70123.4;
  s.engine_count = 4;
  s.engines_running = 3;
  s.beacon = true;
  s.landing_lights = true;
  s.strobe = true;
  s.gear_down = true;
  s.flaps = 0.25;
  s.pitch_deg = -2.5;
  s.g_force = 1.02;
  s.doors_open = false;
  s.paused = true;
  s.slew = true;
  s.pushback = true;
  s.overspeed = true;
  s.stall = true;
  s.crashed = true;
  s.sim_rate = 4.0;
  s.transponder_on = true;
  s.shared_seat = SharedSeat{true, 2};
  return s;
}

// Compared byte for byte with the writer's output, so key order, spacing and the 0.0 form of whole
// floats all count. gForce and simRate default to 1.0, and the two optional fields to null.
constexpr std::string_view kDefaultText =
    R"({"t":0.0,"atMs":0,"lat":0.0,"lon":0.0,"altFt":0.0,"pressAltFt":0.0,"indAltFt":0.0,)"
    R"("aglFt":0.0,"headingTrue":0.0,"gsKt":0.0,"iasKt":0.0,"vsFpm":0.0,"onGround":false,)"
    R"("parkingBrake":false,"fuelKg":0.0,"weightKg":0.0,"engineCount":0,"enginesRunning":0,)"
    R"("beacon":false,"landingLights":false,"strobe":false,"gearDown":false,"flaps":0.0,)"
    R"("pitchDeg":0.0,"gForce":1.0,"doorsOpen":null,"paused":false,"slew":false,)"
    R"("pushback":false,"overspeed":false,"stall":false,"crashed":false,"simRate":1.0,)"
    R"("transponderOn":false,"sharedSeat":null})";

// Replaces or removes one key of the default text.
std::string edited(std::string_view key, std::string_view value_or_empty) {
  json::Value v = json::parse(kDefaultText);
  // An empty value removes the key. Anything else is parsed as JSON, so a text needs its own
  // quotes, as in "\"12\"".
  if (value_or_empty.empty()) {
    v.erase(std::string(key));
  } else {
    v[std::string(key)] = json::parse(value_or_empty);
  }
  return json::dump(v);
}

TEST(SimStateJson, WritesAllKeysCompactInDeclarationOrder) {
  EXPECT_EQ(write_sim_state(SimState{}), kDefaultText);
}

TEST(SimStateJson, RoundTripsEveryField) {
  const SimState s = busy_sample();
  const std::string text = write_sim_state(s);
  EXPECT_EQ(parse_sim_state(text), s);
  // Writing the parsed state again must give the same bytes, which also shows that number
  // formatting is stable.
  EXPECT_EQ(write_sim_state(parse_sim_state(text)), text);
  EXPECT_THAT(text, ::testing::HasSubstr(R"("sharedSeat":{"guest":true,"role":2})"));
}

TEST(SimStateJson, NonFiniteFloatsAreWrittenAsNullAndReadBackAsNaN) {
  SimState s;
  s.alt_ft = std::numeric_limits<double>::infinity();
  s.vs_fpm = std::numeric_limits<double>::quiet_NaN();
  const std::string text = write_sim_state(s);
  EXPECT_THAT(text, ::testing::HasSubstr(R"("altFt":null)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("vsFpm":null)"));
  const SimState back = parse_sim_state(text);
  // NaN never equals itself, so the states cannot be compared as a whole. Infinity also comes back
  // as NaN, because null keeps neither kind nor sign.
  EXPECT_TRUE(std::isnan(back.alt_ft));
  EXPECT_TRUE(std::isnan(back.vs_fpm));
}

TEST(SimStateJson, ExtremeFloatsUseTheShortestExponentForm) {
  SimState s;
  s.lat = std::numeric_limits<double>::lowest();
  s.lon = 1e-7;
  s.alt_ft = 1e21;
  const std::string text = write_sim_state(s);
  EXPECT_THAT(text, ::testing::HasSubstr(R"("lat":-1.7976931348623157e308)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("lon":1e-7)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("altFt":1e21)"));
  EXPECT_EQ(parse_sim_state(text).lat, std::numeric_limits<double>::lowest());
}

TEST(SimStateJson, OptionalKeysTakeTheirDefaultsWhenMissing) {
  json::Value v = json::parse(write_sim_state(busy_sample()));
  for (const char* key : {"pressAltFt", "indAltFt", "doorsOpen", "transponderOn", "sharedSeat"}) {
    v.erase(key);
  }
  // An unknown key is skipped with all its nested content instead of being refused.
  v["unknownKey"] = json::parse(R"({"deep":[1,2,{"x":null}]})");
  const SimState s = read_sim_state(v);
  EXPECT_EQ(s.press_alt_ft, 0.0);
  EXPECT_EQ(s.ind_alt_ft, 0.0);
  EXPECT_EQ(s.doors_open, std::nullopt);
  EXPECT_FALSE(s.transponder_on);
  EXPECT_EQ(s.shared_seat, std::nullopt);
  EXPECT_EQ(s.alt_ft, 35000.0);
}

TEST(SimStateJson, KeysInAnyOrderWithWhitespace) {
  // Leaves out just the five optional keys of the test above, and gives whole numbers such as 2
  // for float fields, which the reader must accept.
  const SimState s = parse_sim_state(
      " { \"simRate\" : 2 , \"t\":1,\"atMs\":5,\"lat\":1,\"lon\":2,\"altFt\":3,\"aglFt\":4,"
      "\"headingTrue\":5,\"gsKt\":6,\"iasKt\":7,\"vsFpm\":8,\"onGround\":true,"
      "\"parkingBrake\":false,\"fuelKg\":9,\"weightKg\":10,\"engineCount\":2,"
      "\"enginesRunning\":1,\"beacon\":true,\"landingLights\":false,\"strobe\":false,"
      "\"gearDown\":true,\"flaps\":0.5,\"pitchDeg\":1,\"gForce\":1,\"paused\":false,"
      "\"slew\":false,\"pushback\":false,\"overspeed\":false,\"stall\":false,\"crashed\":false } ");
  EXPECT_EQ(s.sim_rate, 2.0);
  EXPECT_EQ(s.at_ms, 5);
  EXPECT_EQ(s.engines_running, 1);
}

struct Refusal {
  std::string_view key;
  std::string_view value;  // empty: key removed
};

TEST(SimStateJson, RefusesBadRecordsNamingTheKey) {
  // The numbers sit just outside their ranges: 256 is one above an 8-bit count, and
  // 9223372036854775808 is 2^63, one above the largest signed 64-bit value. Fractions are refused
  // for integer fields, and 1 or 0 does not pass for a bool.
  const Refusal cases[] = {
      {"simRate", ""},
      {"t", ""},
      {"onGround", ""},
      {"engineCount", "256"},
      {"engineCount", "-1"},
      {"enginesRunning", "1.5"},
      {"atMs", "1.5"},
      {"atMs", "9223372036854775808"},
      {"gsKt", "\"12\""},
      {"beacon", "1"},
      {"doorsOpen", "0"},
      {"sharedSeat", R"({"guest":true})"},
      {"sharedSeat", R"({"guest":true,"role":300})"},
      {"sharedSeat", "[]"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + std::string(c.value));
    try {
      parse_sim_state(edited(c.key, c.value));
      ADD_FAILURE() << "accepted";
    } catch (const json::Error& e) {
      // For a fault inside sharedSeat, such as role 300, the message must still contain the outer
      // key.
      EXPECT_THAT(e.what(), ::testing::HasSubstr(std::string(c.key)));
    }
  }
}

TEST(SimStateJson, RefusesARepeatedKey) {
  std::string text(kDefaultText);
  // Position 1 is just after the opening brace, so flaps occurs twice. edited() cannot build this
  // text, because assigning to a parsed key replaces it.
  text.insert(1, R"("flaps":0.5,)");
  EXPECT_THROW(parse_sim_state(text), json::Error);
}

TEST(SimStateJson, OptionalSampleReadsNullAsNone) {
  EXPECT_EQ(read_opt_sim_state(json::parse("null")), std::nullopt);
  EXPECT_EQ(read_opt_sim_state(json::parse(kDefaultText)), SimState{});
  // An object without the required keys is an error, not none; null alone reads as none here.
  EXPECT_THROW(read_opt_sim_state(json::parse("{}")), json::Error);
  std::string out;
  append_opt_sim_state(out, std::nullopt);
  EXPECT_EQ(out, "null");
}

TEST(SimulatorKind, NamesAndParsing) {
  EXPECT_EQ(simulator_name(Simulator::Msfs), "MSFS");
  EXPECT_EQ(simulator_name(Simulator::Xplane), "XPLANE");
  EXPECT_EQ(parse_simulator("XPLANE"), Simulator::Xplane);
  EXPECT_EQ(parse_simulator("MSFS"), Simulator::Msfs);
  EXPECT_EQ(parse_simulator("xplane"), std::nullopt);
  EXPECT_EQ(parse_simulator(""), std::nullopt);
  Simulator sim{};
  // Reading from JSON throws on an unknown name, where parse_simulator returns no value.
  EXPECT_THROW(read_json(json::parse("\"P3D\""), sim), json::Error);
  read_json(json::parse("\"MSFS\""), sim);
  EXPECT_EQ(sim, Simulator::Msfs);
  EXPECT_EQ(json::dump(write_json(Simulator::Xplane)), "\"XPLANE\"");
}

}  // namespace
}  // namespace tarnel
