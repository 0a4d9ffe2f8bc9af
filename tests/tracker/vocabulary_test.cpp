/*
 * Pins the exact texts and numeric values the tracker produces, so that a change in wording,
 * rounding or enumerator order shows up as a failed comparison. The early tests check the building
 * blocks: timestamps, names, truncation and number texts. The later ones pass events through
 * log_event and the JSON writer and reader, where those pieces meet. Tests build their own inputs,
 * but the number test also changes the process-wide locale and has to put it back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "tracker/flight_vocabulary.h"
#include "tracker/number_format.h"
#include "tracker/tracker_json.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

// The accepted range is the four-digit years 0000 to 9999; one millisecond past either tested
// extreme of int64 or past the last instant of 9999 falls back to the epoch text. Negative values
// round down to the earlier second, so -1 becomes 23:59:59.999 of the previous day.
TEST(Timestamps, Rfc3339Texts) {
  struct Case {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1767225600000, "2026-01-01T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {253402300800000, "1970-01-01T00:00:00.000Z"},
      {std::numeric_limits<std::int64_t>::max(), "1970-01-01T00:00:00.000Z"},
      {std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(ms_to_rfc3339(c.ms), c.text) << c.ms;
}

TEST(Phases, NamesLabelsAndOrder) {
  EXPECT_EQ(phase_label(Phase::GoAround), "Go-around");
  EXPECT_EQ(phase_label(Phase::TaxiOut), "Taxi out");
  EXPECT_EQ(static_cast<int>(Phase::Climb), 6);
  EXPECT_EQ(static_cast<int>(Phase::GoAround), 10);
  // The cast relies on the enumerators running without gaps from 0 to kPhaseCount - 1.
  for (int i = 0; i < kPhaseCount; ++i) {
    const auto p = static_cast<Phase>(i);
    EXPECT_EQ(parse_phase(phase_name(p)), p);
  }
  EXPECT_EQ(parse_phase("preflight"), std::nullopt);
  EXPECT_EQ(phase_name(Phase::Diverted), "DIVERTED");
}

// The loop proves that names and parser agree, but it would still pass if enumerators were
// reordered. The literal values 48 and 30 catch that: a new code inserted before Diversion would
// shift both.
TEST(EventCodes, NamesRoundTripAndKeepTheirValues) {
  for (int i = 0; i < kEventCodeCount; ++i) {
    const auto c = static_cast<EventCode>(i);
    EXPECT_EQ(parse_event_code(event_code_name(c)), c);
  }
  EXPECT_EQ(static_cast<int>(EventCode::Crash), 48);
  EXPECT_EQ(static_cast<int>(EventCode::Diversion), 30);
  EXPECT_EQ(event_code_name(EventCode::LightsLandingBelow10k), "LIGHTS_LANDING_BELOW_10K");
  EXPECT_EQ(parse_event_code("crash"), std::nullopt);
}

TEST(Truncation, CountsUnicodeScalarValuesAndNeverCutsASequence) {
  EXPECT_EQ(truncate_chars(std::string(300, 'a'), 240), std::string(240, 'a'));
  std::string three_byte;
  for (int i = 0; i < 240; ++i) three_byte += "\u20AC";
  EXPECT_EQ(truncate_chars(three_byte, 240), three_byte);
  // Here there are 241 characters, so only the x goes: 240 signs of three bytes each leave 720
  // bytes.
  EXPECT_EQ(truncate_chars(three_byte + "x", 240).size(), 720u);
  EXPECT_EQ(truncate_chars("a\u00B0b", 2), "a\u00B0");
  EXPECT_EQ(truncate_chars("\xF0\x9F\x9B\xAB!", 1), "\xF0\x9F\x9B\xAB");
  EXPECT_EQ(truncate_chars("short", 240), "short");
}

TEST(NumberTexts, PrintfRoundingLocaleFree) {
  // A decimal-comma locale must not leak into the texts.
  const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // 2.5, 3.5 and 1.25 are exact in binary, so they are true ties and go to the even digit: 2, 4
  // and 1.2.
  EXPECT_EQ(fixed_text(2.5, 0), "2");
  EXPECT_EQ(fixed_text(3.5, 0), "4");
  // The sign survives rounding to zero.
  EXPECT_EQ(fixed_text(-0.3, 0), "-0");
  EXPECT_EQ(fixed_text(1.005, 2), "1.00");  // the double lies below 1.005
  EXPECT_EQ(fixed_text(1.25, 1), "1.2");
  EXPECT_EQ(fixed_text(12.3, 1), "12.3");
  EXPECT_EQ(shortest_text(2.0), "2");
  EXPECT_EQ(shortest_text(0.25), "0.25");
  EXPECT_EQ(shortest_text(1.5), "1.5");
  // A null result means the locale is not installed, so nothing was changed and nothing needs
  // restoring. The checks above are EXPECT, not ASSERT, so a failure still reaches this reset.
  if (old != nullptr) std::setlocale(LC_NUMERIC, "C");
  // Feet are divided by 100 and rounded to nearest: 349.6 gives 350, 49.49 gives 49. NaN becomes 0
  // and a value too large for the integer saturates.
  EXPECT_EQ(flight_level(34960.0), 350);
  EXPECT_EQ(flight_level(4949.0), 49);
  EXPECT_EQ(flight_level(std::nan("")), 0);
  EXPECT_EQ(flight_level(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(level_text(350), "350");
  EXPECT_EQ(level_text(49), "049");
  // The minus sign counts towards the width of three.
  EXPECT_EQ(level_text(-5), "-05");
}

TEST(LogEvent, SortsDataLastRepeatWinsAndCopiesIntoBothLists) {
  Tracker t = make_tracker("ZBBB", "ZYYY", std::nullopt, 350);
  t.phase = Phase::Landing;
  EventList events;
  log_event(t, events, EventCode::Touchdown, 0, "Touchdown",
            {{"rateFpm", -150.0}, {"pitchDeg", 4.5}, {"g", 1.1}, {"g", 1.2}});
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(t.log.size(), 1u);
  EXPECT_EQ(events[0], t.log[0]);
  EXPECT_EQ(events[0].phase, Phase::Landing);
  EXPECT_EQ(write_flight_event(events[0]),
            R"({"at":"1970-01-01T00:00:00.000Z","code":"TOUCHDOWN","phase":"LANDING",)"
            R"("message":"Touchdown","data":{"g":1.2,"pitchDeg":4.5,"rateFpm":-150.0}})");
  // With no data argument the field stays unset, which differs from an empty object when written.
  log_event(t, events, EventCode::Bounce, 1000, std::string(300, 'x'));
  EXPECT_EQ(events[1].message.size(), 240u);
  EXPECT_FALSE(events[1].data.has_value());
}

TEST(FlightEventJson, WritesAndReadsEveryValueKind) {
  FlightEvent e;
  e.at = "2026-01-01T00:00:00.000Z";
  e.code = EventCode::Diversion;
  e.phase = Phase::Landing;
  e.message = "Diverted to \"ZYYK\"\n";
  e.data = EventData{{"actual", std::string("ZYYK")},
                     {"n", 350.0},
                     {"inf", std::numeric_limits<double>::infinity()},
                     {"flag", false},
                     {"none", DataNull{}}};
  const std::string text = write_flight_event(e);
  EXPECT_EQ(text, R"({"at":"2026-01-01T00:00:00.000Z","code":"DIVERSION","phase":"LANDING",)"
                  R"("message":"Diverted to \"ZYYK\"\n","data":{"actual":"ZYYK","flag":false,)"
                  R"("inf":null,"n":350.0,"none":null}})");
  FlightEvent back = read_flight_event(json::parse(text));
  EXPECT_EQ(std::get<std::string>(back.data->at("actual")), "ZYYK");
  // JSON has no infinity, so it is written as null and comes back as DataNull. The value changes
  // type, yet writing it again gives the same text.
  EXPECT_TRUE(std::holds_alternative<DataNull>(back.data->at("inf")));
  EXPECT_EQ(write_flight_event(back), text);

  // The value form is what the text reads back as, also for a fraction, a large number and a
  // message that is not valid UTF-8.
  EXPECT_EQ(write_json(e), json::parse(text));
  e.data->insert({{"tenth", 0.1}, {"big", 1e21}});
  // A lone E9 byte and a C3 without its continuation byte are both invalid, so the two writing
  // paths must repair them identically.
  e.message = "caf\xE9 \xC3(";
  EXPECT_EQ(write_json(e), json::parse(write_flight_event(e)));
  e.data.reset();
  EXPECT_EQ(write_json(e), json::parse(write_flight_event(e)));
}

TEST(FlightEventJson, ReadingRules) {
  const auto read = [](const char* text) { return read_flight_event(json::parse(text)); };
  // Left without braces so that each case can append its own members before closing the object.
  const char* base = R"("at":"x","code":"RUNWAY_ENTERED","phase":"TAXI_OUT","message":"m")";
  EXPECT_EQ(read((std::string("{") + base + "}").c_str()).code, EventCode::RunwayEntered);
  // A null data member reads as absent, while an empty object below stays present and is written
  // out again.
  EXPECT_FALSE(read((std::string("{") + base + R"(,"data":null})").c_str()).data);
  const FlightEvent empty = read((std::string("{") + base + R"(,"data":{}})").c_str());
  ASSERT_TRUE(empty.data);
  EXPECT_THAT(write_flight_event(empty), ::testing::EndsWith(R"("data":{}})"));
  // The unknown member extra is ignored, the integer 5 becomes a double and the quoted 5 stays a
  // string.
  const FlightEvent kinds =
      read((std::string("{") + base + R"(,"data":{"a":5,"b":"5","c":true},"extra":[1]})").c_str());
  EXPECT_EQ(std::get<double>(kinds.data->at("a")), 5.0);
  EXPECT_EQ(std::get<std::string>(kinds.data->at("b")), "5");

  // In order: no at, no message, wrong case, unknown code, a label in place of the phase name,
  // data as an array, a numeric at, and a root that is no object.
  const char* refused[] = {
      R"({"code":"OUT","phase":"TAXI_OUT","message":"m"})",
      R"({"at":"x","code":"OUT","phase":"TAXI_OUT"})",
      R"({"at":"x","code":"out","phase":"TAXI_OUT","message":"m"})",
      R"({"at":"x","code":"NOPE","phase":"TAXI_OUT","message":"m"})",
      R"({"at":"x","code":"OUT","phase":"Taxi out","message":"m"})",
      R"({"at":"x","code":"OUT","phase":"TAXI_OUT","message":"m","data":[]})",
      R"({"at":1,"code":"OUT","phase":"TAXI_OUT","message":"m"})",
      R"([])",
  };
  for (const char* text : refused) EXPECT_THROW(read(text), json::Error) << text;
  try {
    read((std::string("{") + base + R"(,"data":{"a":[1]}})").c_str());
    // Reached only when the nested array was accepted without an exception.
    ADD_FAILURE();
  } catch (const json::Error& e) {
    EXPECT_THAT(e.what(),
                ::testing::HasSubstr("data did not match any variant of untagged enum DataValue"));
  }
}

}  // namespace
}  // namespace tarnel
