// The report records and the saved active flight: writing, strict reading,
// the round trip of a flight in mid-air, and saved texts that do not read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flight/active_flight.h"
#include "flight/position.h"
#include "flight_fixture.h"
#include "scenario/flight_scenario.h"
#include "store/store.h"
#include "temp_dir.h"
#include "tracker/tracker_json.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Position, MadeFromASample) {
  SimState s;
  s.at_ms = test::kStartMs;
  // Each value here is out of range, halfway between whole numbers or not a number, to show that a
  // position can be made from any of them. Latitude and longitude are clamped to 90 and -180,
  // 2500.5 and -612.5 round away from zero, NaN becomes 0, and 1e30 stops at the largest 64-bit
  // integer.
  s.lat = 91.2;
  s.lon = -181.0;
  s.ind_alt_ft = 2500.5;
  s.agl_ft = -0.4;
  s.gs_kt = -0.4;
  s.ias_kt = kNaN;
  s.vs_fpm = -612.5;
  s.fuel_kg = 1e30;
  struct Case {
    double heading;
    std::int64_t want;
  };
  // Rounding comes before wrapping: 359.6 becomes 360 and then 0, while -1.2 becomes -1 and then
  // 359. Wrapping first would let 360 through.
  for (auto [heading, want] : {Case{359.6, 0}, Case{-0.4, 0}, Case{-1.2, 359}, Case{720.4, 0}}) {
    s.heading_true = heading;
    EXPECT_EQ(make_position(s, Phase::Climb).heading_deg, want) << heading;
  }
  const Position p = make_position(s, Phase::Climb);
  EXPECT_EQ(write_position(p),
            R"({"at":"2026-06-16T08:00:00.000Z","lat":90.0,"lon":-180.0,"altitudeFt":2501,)"
            R"("agl":0,"headingDeg":0,"groundSpeedKt":0,"iasKt":0,"verticalFpm":-613,)"
            R"("fuelKg":9223372036854775807,"phase":"CLIMB"})");
  // The round trip is exact because the position already holds the rounded and clamped values, not
  // the sample's.
  EXPECT_EQ(read_position(write_position(p)), p);
}

TEST(Position, ReadingRules) {
  // The closing brace is left off so that each case can add its own ending.
  const std::string full =
      R"({"at":"x","lat":1,"lon":2.5,"altitudeFt":3,"agl":4,"headingDeg":5,"groundSpeedKt":6,)"
      R"("iasKt":7,"verticalFpm":-8,"fuelKg":9,"phase":"CRUISE")";
  EXPECT_EQ(read_position(full + R"(,"extra":[1]})").phase, Phase::Cruise);
  // A record may also be an array with the values in field order, and blanks around it are
  // allowed.
  EXPECT_EQ(read_position(R"( ["x",1,2.5,3,4,5,6,7,-8,9,"CRUISE"] )").lon, 2.5);
  // Refused in turn: missing fields, a key given twice, a fraction in a whole-number field, text
  // after the record, and an array that is too short.
  for (
      const std::string& bad : std::vector<std::string>{
          R"({"at":"x","lat":1})", full + R"(,"lat":2})",
          R"({"at":"x","lat":1,"lon":2.5,"altitudeFt":3.5,"agl":4,"headingDeg":5,"groundSpeedKt":6,"iasKt":7,"verticalFpm":-8,"fuelKg":9,"phase":"CRUISE"})",
          full + "} x", R"(["x",1])"}) {
    EXPECT_THROW(read_position(bad), json::Error) << bad;
  }
}

// A flight stopped in the middle of its cruise, with every kind of field set.
ActiveFlight mid_air_flight() {
  ActiveFlight f = test::new_flight();
  scenario::Options o;
  o.spacing_s = 0.5;
  scenario::Flight flight = scenario::generate_flight(o);
  for (const auto& s : flight.samples) {
    tracker_step(f.tracker, s);
    // The last sample must stay the one the tracker saw last, since the round-trip test resumes
    // from it.
    f.last_sample = s;
    if (f.tracker.phase == Phase::Cruise && f.tracker.distance_nm > 50) break;
  }
  // The loop also ends when the samples run out, so this catches a scenario that has left the
  // cruise by then.
  EXPECT_EQ(f.tracker.phase, Phase::Cruise);
  keep_uplinks(f, {{"u1", UplinkKind::Loadsheet, "OPS", "ZFW 61.2", "2026-06-16T08:01:00Z",
                    "2026-06-16T08:01:02.000Z"}});
  f.pending_acks = {"u1"};
  f.last_position_ms = test::kStartMs + 1000;
  f.last_persist_ms = test::kStartMs + 2000;
  f.last_report_ok_ms = test::kStartMs + 3000;
  f.last_error = "Could not reach Tarnel Airlines. Check your connection and try again.";
  f.ctx.sched_out = "2026-06-16T07:55:00Z";
  return f;
}

TEST(ActiveFlightRecord, MidAirRoundTripThroughARealStore) {
  test::TempDir dir;
  auto store = *Store::open(dir.path() / "acars.db");
  const ActiveFlight f = mid_air_flight();
  save_active_flight(*store, f);
  const std::string text = *store->kv_get("active_flight");
  std::optional<ActiveFlight> back = load_active_flight(*store);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->tracker.restored);
  EXPECT_EQ(back->tracker, f.tracker);
  EXPECT_EQ(back->ctx, f.ctx);
  EXPECT_EQ(back->inbox, f.inbox);
  EXPECT_EQ(back->last_sample, f.last_sample);
  EXPECT_EQ(write_active_flight(*back), text);  // nothing lost, nothing reordered

  // The restored tracker flies on from a sample on another run's clock.
  ActiveFlight resumed = *back;
  SimState next = *f.last_sample;
  // The sample's t starts again in a new process, while at_ms moves on by one second. The
  // tracker's clock must therefore advance by 1.0, not by the jump in t.
  next.t = 3.0;  // a new process
  next.at_ms += 1000;
  tracker_step(resumed.tracker, next);
  EXPECT_EQ(resumed.tracker.phase, Phase::Cruise);
  EXPECT_NEAR(resumed.tracker.clock, f.tracker.clock + 1.0, 1e-6);
}

TEST(ActiveFlightRecord, AbsentOptionalsWrittenAsNullAndReadWhenMissing) {
  ActiveFlight f = test::new_flight();
  const std::string text = write_active_flight(f);
  // The text must match in order too: an absent optional is written as an explicit null, not left
  // out.
  EXPECT_NE(text.find(R"("filing":null,"lastPositionMs":0,"lastPersistMs":0,)"
                      R"("lastReportOkMs":null,"lastError":null,"lastSample":null})"),
            std::string::npos);
  json::Value v = json::parse(text);
  // Reading is more lenient than writing: these keys may be missing altogether, and unknown keys
  // are ignored both at the top and inside ctx.
  for (const char* key : {"filing", "lastReportOkMs", "lastError", "lastSample"}) v.erase(key);
  v["unknown"] = json::Value::array();
  v["ctx"]["unknown"] = 1;
  const ActiveFlight back = read_active_flight(json::dump(v));
  EXPECT_FALSE(back.filing || back.last_report_ok_ms || back.last_error || back.last_sample);
}

TEST(ActiveFlightRecord, NonFiniteFloatsKeepTheFlightReadable) {
  ActiveFlight f = mid_air_flight();
  // JSON has no NaN or infinity, so such a value is written as null and read back as NaN. An
  // infinity therefore does not survive as itself, but one bad number does not cost the whole
  // saved flight.
  f.tracker.distance_nm = kNaN;
  f.tracker.vs_smooth = std::numeric_limits<double>::infinity();
  f.last_sample->lat = kNaN;
  f.tracker.landing = Landing{-300, kNaN, 2.5, test::kStartMs, 0, std::nullopt};
  CompleteFlight filing;
  filing.landing_g = std::numeric_limits<double>::infinity();
  filing.touchdown_pitch = kNaN;
  filing.actual_arr_icao = "ZYYY";
  f.filing = filing;
  const std::string text = write_active_flight(f);
  EXPECT_NE(text.find(R"("distanceNm":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("landingG":null)"), std::string::npos);
  const ActiveFlight back = read_active_flight(text);
  EXPECT_TRUE(std::isnan(back.tracker.distance_nm));
  EXPECT_TRUE(std::isnan(back.tracker.vs_smooth));
  EXPECT_TRUE(std::isnan(back.tracker.landing->g));
  EXPECT_TRUE(std::isnan(back.last_sample->lat));
  ASSERT_TRUE(back.filing);
  EXPECT_TRUE(std::isnan(back.filing->landing_g));
  // Pitch is optional in a filing, so its null reads as absent, whereas the required landingG next
  // to it comes back as NaN.
  EXPECT_EQ(back.filing->touchdown_pitch, std::nullopt);
  EXPECT_EQ(back.tracker.log, f.tracker.log);
}

TEST(ActiveFlightRecord, RefusedTexts) {
  // Each case changes one thing in this readable text, so a refusal can only come from that
  // change.
  const json::Value good = json::parse(write_active_flight(test::new_flight()));
  auto without = [&](const char* key) {
    json::Value v = good;
    v.erase(key);
    return json::dump(v);
  };
  // The pointer names a nested place such as /ctx/network, and the value there is replaced in a
  // fresh copy.
  auto with = [&](const char* pointer, json::Value value) {
    json::Value v = good;
    v[json::Value::json_pointer(pointer)] = std::move(value);
    return json::dump(v);
  };
  // The last of the six uplink fields that mid_air_flight fills has no value here.
  json::Value bad_item = json::parse(R"({"id":"u","kind":"TELEX","from":"a","body":"b","at":"c"})");
  // Only landingG keeps this filing from being read; adding it further down makes the same object
  // acceptable.
  json::Value filing_without_g = json::parse(
      R"({"outAt":"a","offAt":"b","onAt":"c","inAt":"d","fuelOutKg":1,"fuelOffKg":1,"fuelOnKg":1,)"
      R"("fuelInKg":1,"distanceNm":1,"actualArrIcao":"ZYYY","landingRateFpm":-100,"events":[]})");
  const std::string texts[] = {
      without("lastPositionMs"),
      without("lastPersistMs"),
      without("ctx"),
      without("tracker"),
      without("inbox"),
      without("pendingAcks"),
      json::dump(good).replace(0, 1, R"({"ctx":{},)"),  // ctx given twice
      json::dump(good) + " x",
      with("/ctx/network", "vatsim"),
      with("/ctx/simulator", "P3D"),
      with("/inbox", json::Value::array({bad_item})),
      with("/filing", filing_without_g),
      with("/lastPositionMs", 1.5),
      with("/tracker/phase", "FLYING"),
  };
  for (const auto& text : texts) EXPECT_THROW(read_active_flight(text), json::Error) << text;

  // A filing without notes, and the array form of the whole record.
  filing_without_g["landingG"] = 1.25;
  const ActiveFlight f = read_active_flight(with("/filing", filing_without_g));
  ASSERT_TRUE(f.filing);
  EXPECT_EQ(f.filing->notes, std::nullopt);
  json::Value array = json::Value::array();
  // The array form depends on order, so this works because good yields its members in the order
  // they were written.
  for (auto it = good.begin(); it != good.end(); ++it) array.push_back(it.value());
  EXPECT_EQ(read_active_flight(json::dump(array)).ctx.pirep_id, "P-1");
}

TEST(ActiveFlightRecord, UnreadableSavedFlightIsSetAsideWithALogLine) {
  test::TempDir dir;
  auto store = *Store::open(dir.path() / "acars.db");
  // This is valid JSON but not a complete record, so it is the strict reading that refuses it, not
  // the parser.
  const std::string broken = R"({"ctx":{"pirepId":"P-7"},"tracker":{}})";
  ASSERT_TRUE(store->kv_put("active_flight", broken));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_active_flight(*store));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("the saved flight could not be read"), std::string::npos) << log;
  EXPECT_NE(log.find("active_flight_unreadable"), std::string::npos) << log;
  // The text is moved, not copied: the normal key is empty afterwards, and the other key holds the
  // text unchanged.
  EXPECT_EQ(store->kv_get("active_flight"), std::nullopt);
  EXPECT_EQ(store->kv_get("active_flight_unreadable"), broken);
  // A new flight's save no longer overwrites it.
  save_active_flight(*store, test::new_flight());
  EXPECT_EQ(store->kv_get("active_flight_unreadable"), broken);
}

TEST(ActiveFlightRecord, InboxKeepsTheNewestUplinksUpToItsBound) {
  ActiveFlight f = test::new_flight();
  for (std::size_t i = 0; i < kMaxInboxItems + 30; ++i)
    keep_uplinks(f, {{"u" + std::to_string(i), UplinkKind::Telex, "OPS", "b", "a", "r"}});
  ASSERT_EQ(f.inbox.size(), kMaxInboxItems);
  // Ids start at 0 and the first 30 are pushed out, so the oldest one left is u30.
  EXPECT_EQ(f.inbox.front().id, "u30");
  EXPECT_EQ(f.inbox.back().id, "u" + std::to_string(kMaxInboxItems + 29));
}

TEST(CompleteFlightRecord, OptionalKeysLeftOut) {
  CompleteFlight c;
  c.out_at = "a";
  c.landing_g = 1.3;
  c.actual_arr_icao = "ZYYY";
  c.touchdown_pitch = 2.5;
  const std::string text = write_complete_flight(c);
  // Unlike the saved flight, which writes null for absent optionals, this record omits their keys
  // entirely.
  for (const char* key :
       {"zfwKg", "towKg", "ldwKg", "cruiseLevel", "depGate", "delayCode", "notes"})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  // An optional that is set takes its place between landingG and events, so the order is checked
  // as well.
  EXPECT_NE(text.find(R"("landingG":1.3,"touchdownPitch":2.5,"events":[])"), std::string::npos);
  const CompleteFlight back = CompleteFlight::from_json(json::parse(text));
  EXPECT_EQ(back, c);
}

}  // namespace
}  // namespace tarnel
