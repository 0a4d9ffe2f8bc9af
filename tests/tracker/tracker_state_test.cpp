/*
 * Pins down the JSON text in which a tracker is stored. One literal holds the exact text of a
 * fresh tracker; it is compared byte for byte with the writer's output and, parsed into an
 * editable value, is the starting point for the reading tests. Those remove, replace or add single
 * keys and check what the reader accepts and what it refuses. Other tests send filled trackers
 * through text and back, including numbers JSON cannot express.
 */
#include "tracker/tracker_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "base/json.h"
#include "samples.h"
#include "tracker/tracker_json.h"

namespace tarnel {
namespace {

// Key order and number format count here, so a new stored field or a renamed hold or flag has to
// be entered in this literal too. The two values near 1.8e308 are the lowest and the largest
// double, the starting points of a running maximum and a running minimum.
constexpr std::string_view kFresh =
    R"({"plan":{"depIcao":"ZBBB","arrIcao":"ZYYY","altIcao":null},"phase":"PREFLIGHT","oooi":{"out":null,"off":null,"on":null,"in":null},"landing":null,"distanceNm":0.0,"maxAltFt":-1.7976931348623157e308,"cruiseAltFt":null,"targetAltFt":35000.0,"zfwKg":null,"actualArrIcao":null,"diverted":false,"log":[],"last":null,"clock":0.0,"vsSmooth":0.0,"lastAirborne":null,"liftoff":null,"offClock":0.0,"tdClock":0.0,"gWindowUntil":0.0,"rollMaxGs":0.0,"approachMinAgl":1.7976931348623157e308,"airborneFuelMin":null,"stableFlaps":0.0,"pauseAnchor":null,"slewAt":null,"holds":{"boarding":{"since":null},"boarded":{"since":null},"out":{"since":null},"push_done":{"since":null},"taxi":{"since":null},"roll":{"since":null},"airborne":{"since":null},"cruise":{"since":null},"step":{"since":null},"tod":{"since":null},"climb_tod":{"since":null},"approach":{"since":null},"go_around":{"since":null},"ga_climb":{"since":null},"vacated":{"since":null},"in_":{"since":null},"deboard":{"since":null},"flaps":{"since":null},"overspeed":{"since":null},"stall":{"since":null},"speed10k":{"since":null},"lights10k":{"since":null},"rto_resume":{"since":null}},"flags":{"paused":false,"slew":false,"rate":false,"crashed":false,"overspeed":false,"stall":false,"speed10k":false,"lights10k":false,"boarding_done":false,"taxi_started":false,"pending_touchdown":false,"lifted_after_td":false}})";

// Parses anew on each call, so edits made by one test or table row do not reach the next.
json::Value fresh_value() {
  return json::parse(kFresh);
}

TEST(TrackerStoredForm, FreshTrackerIsWrittenByteForByte) {
  const Tracker t = make_tracker("ZBBB", "ZYYY", std::nullopt, 350);
  EXPECT_EQ(write_tracker(t), kFresh);
  const Tracker back = parse_tracker(kFresh);
  // The decimal text has to give back exactly the same double; a value one digit short would no
  // longer equal the limit.
  EXPECT_EQ(back.max_alt_ft, std::numeric_limits<double>::lowest());
  EXPECT_EQ(back.approach_min_agl, std::numeric_limits<double>::max());
  EXPECT_EQ(back, t);
  // Parsing sets this mark itself, as the text has no key for it.
  EXPECT_TRUE(back.restored);
}

// The level counts hundreds of feet, so 350 gives 35000. A missing, zero or negative level gives
// no target at all, not a target of 0.
TEST(TrackerStoredForm, TargetAltitudeFromTheCruiseLevel) {
  EXPECT_EQ(make_tracker("A", "B", std::nullopt, std::nullopt).target_alt_ft, std::nullopt);
  EXPECT_EQ(make_tracker("A", "B", std::nullopt, 0).target_alt_ft, std::nullopt);
  EXPECT_EQ(make_tracker("A", "B", std::nullopt, -10).target_alt_ft, std::nullopt);
  EXPECT_EQ(make_tracker("A", "B", "C", 350).target_alt_ft, 35000.0);
  EXPECT_EQ(make_tracker("A", "B", "C", 350).plan.alt_icao, "C");
}

// Fills the optional parts that are null in a fresh tracker, so that their own readers and writers
// run. The numbers within a mark differ from one another, so two swapped fields would break the
// equality.
TEST(TrackerStoredForm, BusyTrackerRoundTripsIdentically) {
  Tracker t = make_tracker("ZBBB", "ZYYY", "ZYYK", 350);
  SimState s = testing::at_time(100);
  s.doors_open = true;
  s.shared_seat = SharedSeat{false, 1};
  t.last = s;
  t.last_airborne = testing::airborne_at(90, 500);
  t.pause_anchor = s;
  t.oooi.out = Mark{1, 2.5, 3, 4, 5};
  t.oooi.in = Mark{-6, 7, 8, 9, 10};
  t.landing = Landing{-150.5, 1.25, 4.5, 1781596800000, 2, "ZYYY"};
  t.liftoff = Mark{11, 12, 13, 14, 15};
  t.cruise_alt_ft = 35000;
  t.zfw_kg = 60000;
  t.actual_arr_icao = "ZYYK";
  t.diverted = true;
  t.slew_at = "ZBBB";
  t.airborne_fuel_min = 4000;
  t.holds.in_.since = HoldStart{12.5, 1781596800000};
  // A hold that began at clock 0 is still a running hold and must not come back as empty; the -1
  // checks a negative wall time.
  t.holds.rto_resume.since = HoldStart{0, -1};
  t.flags.lifted_after_td = true;
  t.flags.paused = true;
  EventList events;
  // Puts an entry with a data map and a non-ASCII degree sign into the log, so both pass through
  // the text as well.
  log_event(t, events, EventCode::Touchdown, 5, "Touchdown -150 fpm, 1.25 G, pitch 4.5\u00B0",
            {{"g", 1.25}, {"pitchDeg", 4.5}, {"rateFpm", -150.0}});
  const std::string text = write_tracker(t);
  const Tracker back = parse_tracker(text);
  EXPECT_EQ(back, t);
  EXPECT_EQ(write_tracker(back), text);
  // Goes through the JSON value without turning it into text first, the second way into the
  // reader.
  EXPECT_EQ(read_tracker(write_json(back)), t);
}

TEST(TrackerStoredForm, OptionalKeysReadAsNoneAndUnknownKeysAreSkipped) {
  json::Value v = fresh_value();
  for (const char* key :
       {"landing", "last", "slewAt", "cruiseAltFt", "targetAltFt", "zfwKg", "actualArrIcao",
        "lastAirborne", "liftoff", "airborneFuelMin", "pauseAnchor"}) {
    v.erase(key);
  }
  v["plan"].erase("altIcao");
  v["oooi"].erase("in");
  // An empty hold reads as not started, but the hold's own key is required: the table of bad
  // records shows that leaving out rto_resume is refused.
  v["holds"]["taxi"] = json::Value::object();
  v["future"] = json::parse(R"({"a":[1,{"b":null}]})");
  v["flags"]["future"] = 1;
  // A whole number is accepted where a double is expected.
  v["clock"] = 12;
  const Tracker t = read_tracker(v);
  EXPECT_EQ(t.target_alt_ft, std::nullopt);
  EXPECT_EQ(t.last, std::nullopt);
  EXPECT_EQ(t.holds.taxi.since, std::nullopt);
  EXPECT_EQ(t.clock, 12.0);
  EXPECT_EQ(t.plan.alt_icao, std::nullopt);
}

// A running hold is stored as a pair of tracker clock and wall milliseconds. A null clock reads as
// NaN while the hold still counts as started; the second element has to be a whole number.
TEST(TrackerStoredForm, HoldStartsReadAsNumberAndWholeNumber) {
  json::Value v = fresh_value();
  v["holds"]["roll"]["since"] = json::parse("[3,1781596800000]");
  EXPECT_EQ(read_tracker(v).holds.roll.since, (HoldStart{3.0, 1781596800000}));
  v["holds"]["roll"]["since"] = json::parse("[null,5]");
  EXPECT_TRUE(std::isnan(read_tracker(v).holds.roll.since->clock));
}

// JSON has no NaN or infinity, so both are written as null. What null means on reading depends on
// the field: NaN where a number is required, no value where the field is optional. An infinite
// cruise altitude thus comes back as none.
TEST(TrackerStoredForm, NullInARequiredFloatReadsAsNaNSoTheFlightStaysReadable) {
  Tracker t = make_tracker("ZBBB", "ZYYY", std::nullopt, 350);
  t.vs_smooth = std::numeric_limits<double>::quiet_NaN();
  t.cruise_alt_ft = std::numeric_limits<double>::infinity();
  const std::string text = write_tracker(t);
  EXPECT_THAT(text, ::testing::HasSubstr(R"("vsSmooth":null)"));
  const Tracker back = parse_tracker(text);
  EXPECT_TRUE(std::isnan(back.vs_smooth));
  EXPECT_EQ(back.cruise_alt_ft, std::nullopt);
}

TEST(TrackerStoredForm, RefusesBadRecordsNamingTheKey) {
  struct Case {
    const char* pointer;  // JSON pointer to edit
    const char* value;    // empty: remove
    const char* named;
  } cases[] = {
      {"/diverted", "", "diverted"},
      {"/plan", "", "plan"},
      {"/plan/arrIcao", "", "arrIcao"},
      {"/holds/rto_resume", "", "rto_resume"},
      {"/flags/lifted_after_td", "", "lifted_after_td"},
      {"/phase", "\"preflight\"", "phase"},
      {"/phase", "\"LANDED\"", "phase"},
      {"/holds/roll/since", "[1]", "since"},
      {"/holds/roll/since", "[1,2.5]", "since"},
      {"/holds/roll/since", "[1,2,3]", "since"},
      {"/landing", R"({"rateFpm":1,"g":1,"pitchDeg":1,"atMs":1,"bounces":-1})", "bounces"},
      {"/landing", R"({"rateFpm":1,"g":1,"pitchDeg":1,"atMs":1.5,"bounces":1})", "atMs"},
      {"/landing", R"({"rateFpm":1,"g":1,"pitchDeg":1,"atMs":1})", "bounces"},
      {"/oooi/out", R"({"atMs":1,"fuelKg":1,"weightKg":1,"lat":1})", "lon"},
      {"/clock", "\"0\"", "clock"},
      {"/diverted", "0", "diverted"},
      {"/log", R"([{"at":"x","code":"OUT","phase":"TAXI_OUT"}])", "message"},
      {"/last", "{}", "last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " " + c.value);
    json::Value v = fresh_value();
    const json::Value::json_pointer ptr(c.pointer);
    if (std::string(c.value).empty()) {
      // Erasing works on the enclosing object: for /plan/arrIcao that is /plan, and for /plan it
      // is the root.
      v[ptr.parent_pointer()].erase(ptr.back());
    } else {
      v[ptr] = json::parse(c.value);
    }
    // Caught by hand because the message is checked as well, so that a refused record can be
    // traced to its key. An exception of another type is not caught here and fails the test.
    try {
      read_tracker(v);
      ADD_FAILURE() << "accepted";
    } catch (const json::Error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.named));
    }
  }
}

TEST(TrackerStoredForm, RefusesARepeatedKeyAnywhere) {
  // Edits the text, since a parsed object holds a key once and could not show the repeat.
  std::string text(kFresh);
  // Lands in the first hold, giving "since" twice with the same null. Even equal values are
  // refused, so the reader does not have to pick one.
  text.insert(text.find("\"since\""), R"("since":null,)");
  EXPECT_THROW(parse_tracker(text), json::Error);
  EXPECT_THROW(
      parse_tracker(std::string(R"({"phase":"PREFLIGHT",)") + std::string(kFresh.substr(1))),
      json::Error);
}

}  // namespace
}  // namespace tarnel
