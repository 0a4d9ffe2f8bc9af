/*
 * Checks the path from raw X-Plane dataref values to the events sent on. snapshot_from_values
 * turns a set of loosely typed JSON values into a SimState, converting units, clamping ranges and
 * choosing fallbacks for values that are absent or malformed. The reader helpers beneath it are
 * tested on their own for number lists and base64 texts. publish_sample joins both: it needs
 * latitude and longitude before it sends anything, and it puts an aircraft identity ahead of the
 * sample when the identity differs from the last one sent.
 */
#include "sim/xplane/snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sim/xplane/dataref_read.h"

namespace tarnel {
namespace {

using nlohmann::json;

// Supplies the position that publish_sample waits for, so a test names just the values it is
// about. The extras are set after it.
DatarefValues with_position(std::initializer_list<std::pair<std::uint8_t, json>> extra = {}) {
  DatarefValues v;
  v.set(dref::kLat, 47.5);
  v.set(dref::kLon, 8.5);
  for (const auto& [key, value] : extra) v.set(key, value);
  return v;
}

// Time and wall clock are fixed, so differences between results come from the dataref values
// alone.
SimState build(const DatarefValues& v) {
  return snapshot_from_values(v, 1'700'000'000'000, 12.5);
}

// Shows what absent datarefs give: zeros and false, but 1.0 for g-force and rate, and no value for
// doors and shared seat, so that unknown stays distinct from closed or unshared.
TEST(Snapshot, PositionOnlyGivesNeutralSample) {
  const SimState s = build(with_position());
  EXPECT_EQ(s.t, 12.5);
  EXPECT_EQ(s.at_ms, 1'700'000'000'000);
  EXPECT_EQ(s.lat, 47.5);
  EXPECT_EQ(s.lon, 8.5);
  EXPECT_EQ(s.alt_ft, 0);
  EXPECT_EQ(s.g_force, 1.0);
  EXPECT_EQ(s.sim_rate, 1.0);
  EXPECT_EQ(s.engine_count, 0);
  EXPECT_EQ(s.engines_running, 0);
  EXPECT_EQ(s.doors_open, std::nullopt);
  EXPECT_EQ(s.shared_seat, std::nullopt);
  EXPECT_FALSE(s.transponder_on);
  EXPECT_FALSE(s.slew);
  EXPECT_FALSE(s.paused);
}

TEST(Snapshot, AltitudesConvertMetresAndFallBackToElevation) {
  // Elevation and height above ground come in metres: 1000 * 3.28084 = 3280.84 ft and 10 * 3.28084
  // = 32.8084 ft. Without their own datarefs, pressure and indicated altitude take the converted
  // elevation.
  const SimState fallback = build(with_position({{dref::kElevation, 1000}, {dref::kYAgl, 10}}));
  EXPECT_NEAR(fallback.alt_ft, 3280.84, 1e-9);
  EXPECT_NEAR(fallback.press_alt_ft, 3280.84, 1e-9);
  EXPECT_NEAR(fallback.ind_alt_ft, 3280.84, 1e-9);
  EXPECT_NEAR(fallback.agl_ft, 32.8084, 1e-9);

  const SimState own = build(
      with_position({{dref::kElevation, 1000}, {dref::kPressureAlt, 3100}, {dref::kIndAlt, 3150}}));
  // These two datarefs are already in feet and pass through unconverted, hence the exact
  // comparison.
  EXPECT_EQ(own.press_alt_ft, 3100);
  EXPECT_EQ(own.ind_alt_ft, 3150);
}

TEST(Snapshot, HeadingFoldsIntoZeroTo360) {
  // Whole turns are removed and negatives lifted: 725 - 720 = 5, and -90 + 360 = 270. An exact 360
  // becomes 0.
  const std::vector<std::pair<double, double>> cases{{-90, 270}, {725, 5},       {360, 0},
                                                     {0, 0},     {359.5, 359.5}, {-720, 0}};
  for (const auto& [in, out] : cases) {
    EXPECT_DOUBLE_EQ(build(with_position({{dref::kTruePsi, in}})).heading_true, out) << in;
  }
  // A tiny negative heading folds to 360 itself.
  EXPECT_EQ(build(with_position({{dref::kTruePsi, -1e-20}})).heading_true, 360.0);
}

TEST(Snapshot, SpeedsAndPlainValues) {
  const SimState s = build(with_position({{dref::kGroundspeed, 100},
                                          {dref::kIas, 140.5},
                                          {dref::kVsFpm, -700},
                                          {dref::kFuel, 5000},
                                          {dref::kWeight, 60000},
                                          {dref::kTheta, 2.5},
                                          {dref::kGNrml, 1.3},
                                          {dref::kFlaps, 1.7}}));
  // Ground speed is the one speed converted here, from metres per second to knots: 100 * 1.943844
  // = 194.3844. Indicated and vertical speed pass through as they are.
  EXPECT_NEAR(s.gs_kt, 194.3844, 1e-9);
  EXPECT_EQ(s.ias_kt, 140.5);
  EXPECT_EQ(s.vs_fpm, -700);
  EXPECT_EQ(s.fuel_kg, 5000);
  EXPECT_EQ(s.weight_kg, 60000);
  EXPECT_EQ(s.pitch_deg, 2.5);
  EXPECT_EQ(s.g_force, 1.3);
  // The flap ratio is clamped to 0 to 1, so 1.7 gives 1.0 and -0.2 gives 0.0.
  EXPECT_EQ(s.flaps, 1.0);
  EXPECT_EQ(build(with_position({{dref::kFlaps, -0.2}})).flaps, 0.0);
}

TEST(Snapshot, FlagsAndMalformedValues) {
  // A flag is a number of 0.5 or more; a list counts by its first element;
  // texts, bools, null and objects read as 0.
  const std::vector<std::pair<json, bool>> cases{{1, true},
                                                 {0.5, true},
                                                 {0.49, false},
                                                 {json::array({1, 0}), true},
                                                 {json::array(), false},
                                                 {json::array({"1"}), false},
                                                 {"1", false},
                                                 {true, false},
                                                 {nullptr, false},
                                                 {json::object({{"a", 1}}), false}};
  for (const auto& [value, expected] : cases) {
    // A malformed value must give false without throwing; the dumped value names the failing case.
    EXPECT_EQ(build(with_position({{dref::kBeacon, value}})).beacon, expected) << value.dump();
  }
}

TEST(Snapshot, EngineRule) {
  struct Case {
    // An empty optional leaves the dataref unset, which is not the same as setting it to null.
    std::optional<json> count, running, n1;
    int engine_count, engines_running;
  };
  const json eight_running = json::array({1, 1, 1, 1, 1, 1, 1, 1});
  // In the first case engines 0 and 3 run; engine 1 has its running flag set, but an N1 of 3
  // counts it as stopped. The count is truncated, so 3.9 gives 3, and capped at 8. A count that is
  // absent or truncates to 0 falls back to the length of the running list, at most 2: eight
  // entries give 2, one entry gives 1, and no list gives 0.
  const std::vector<Case> cases{
      {4, json::array({1, 1, 0, 1, 0, 0, 0, 0}), json::array({20, 3, 0, 25, 0, 0, 0, 0}), 4, 2},
      {std::nullopt, eight_running, std::nullopt, 2, 2},
      {0, eight_running, std::nullopt, 2, 2},
      {std::nullopt, json::array({1}), std::nullopt, 1, 1},
      {std::nullopt, std::nullopt, std::nullopt, 0, 0},
      {12, eight_running, std::nullopt, 8, 8},
      {0.7, eight_running, std::nullopt, 2, 2},
      {3.9, eight_running, std::nullopt, 3, 3},
      // A short running list counts the missing engines as stopped; a short
      // N1 list does not stop an engine.
      {4, json::array({1, 1}), json::array({30}), 4, 2},
      {-3, std::nullopt, std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    DatarefValues v = with_position();
    if (c.count) v.set(dref::kNumEngines, *c.count);
    if (c.running) v.set(dref::kEngRunning, *c.running);
    if (c.n1) v.set(dref::kEngN1, *c.n1);
    const SimState s = build(v);
    EXPECT_EQ(s.engine_count, c.engine_count) << (c.count ? c.count->dump() : "absent");
    EXPECT_EQ(s.engines_running, c.engines_running) << (c.count ? c.count->dump() : "absent");
    // Must hold for whatever mix of count and lists arrives, including a list longer than the
    // count.
    EXPECT_LE(s.engines_running, s.engine_count);
  }
}

TEST(Snapshot, DoorsAreOpenAboveOneTenth) {
  // The limit is strict: exactly 0.1 is closed and 0.11 is open. One open door in the list is
  // enough, and a single number counts as a list of one. An empty list or a text reads as closed,
  // not as unknown; no value is left for an absent dataref.
  const std::vector<std::pair<json, bool>> cases{
      {json::array({0.1, 0.1, 0.1}), false},
      {json::array({0, 0.11}), true},
      {json::array(), false},
      {0.5, true},
      {"open", false},
  };
  for (const auto& [value, open] : cases) {
    EXPECT_EQ(build(with_position({{dref::kDoors, value}})).doors_open, open) << value.dump();
  }
}

TEST(Snapshot, PauseAndSimulationRate) {
  struct Case {
    std::vector<std::pair<std::uint8_t, json>> values;
    bool paused;
    double rate;
  };
  // The rate is the simulation speed times the ground speed multiplier, as in 2 * 4 = 8. While
  // paused or in replay it is 1.0 whatever the factors say, and replay counts as paused. A
  // negative speed is raised to 0 and a multiplier below 1 to 1, so 2 with 0.5 stays 2. Speed 0
  // without a pause is kept as rate 0.
  const std::vector<Case> cases{
      {{{dref::kPaused, 1}, {dref::kSimSpeed, 4}, {dref::kGroundSpeedMult, 8}}, true, 1.0},
      {{{dref::kReplay, 1}, {dref::kSimSpeed, 0}}, true, 1.0},
      {{{dref::kSimSpeed, 2}, {dref::kGroundSpeedMult, 4}}, false, 8.0},
      {{{dref::kSimSpeed, 0}}, false, 0.0},
      {{{dref::kSimSpeed, -3}}, false, 0.0},
      {{{dref::kGroundSpeedMult, 0}}, false, 1.0},
      {{{dref::kSimSpeed, 2}, {dref::kGroundSpeedMult, 0.5}}, false, 2.0},
  };
  for (const auto& c : cases) {
    DatarefValues v = with_position();
    for (const auto& [key, value] : c.values) v.set(key, value);
    const SimState s = build(v);
    EXPECT_EQ(s.paused, c.paused);
    EXPECT_EQ(s.sim_rate, c.rate);
  }
}

TEST(Snapshot, TransponderOverspeedAndSharedSeat) {
  // On covers modes 2 to 3, with the fractional 2.5 included; 1 and 4 on either side are off.
  for (const auto& [mode, on] : std::vector<std::pair<double, bool>>{
           {1, false}, {2, true}, {2.5, true}, {3, true}, {4, false}}) {
    EXPECT_EQ(build(with_position({{dref::kTransponder, mode}})).transponder_on, on) << mode;
  }
  // Each of the three limit flags is enough on its own.
  for (std::uint8_t key : {dref::kOverVne, dref::kOverVfe, dref::kOverVle}) {
    EXPECT_TRUE(build(with_position({{key, 1}})).overspeed);
  }

  // The active flag decides whether there is a seat at all: when it is 0 or absent, guest and role
  // are ignored.
  EXPECT_EQ(build(with_position(
                      {{dref::kSharedActive, 0}, {dref::kSharedGuest, 1}, {dref::kSharedRole, 2}}))
                .shared_seat,
            std::nullopt);
  EXPECT_EQ(build(with_position({{dref::kSharedGuest, 1}})).shared_seat, std::nullopt);
  // The role is fitted into 8 bits by clamping and truncating, not wrapping: 300 gives 255
  // (wrapping would give 44), -1 gives 0 and 2.9 gives 2.
  const std::vector<std::pair<json, int>> roles{{300, 255}, {-1, 0}, {2.9, 2}};
  for (const auto& [role, expected] : roles) {
    const auto seat =
        build(with_position(
                  {{dref::kSharedActive, 1}, {dref::kSharedGuest, 1}, {dref::kSharedRole, role}}))
            .shared_seat;
    ASSERT_TRUE(seat.has_value());
    EXPECT_TRUE(seat->guest);
    EXPECT_EQ(seat->role, expected);
  }
}

// Huge but finite values overflow in the unit conversions; the sample must
// still hold finite numbers, or the saved flight becomes unreadable.
TEST(Snapshot, NonFiniteResultsBecomeZero) {
  // Multiplying the largest double by 3.28084 or 1.943844 overflows to infinity, as does huge *
  // huge for the rate. Each such result is replaced by 0.
  const double huge = std::numeric_limits<double>::max();
  const SimState s = build(with_position({{dref::kElevation, huge},
                                          {dref::kYAgl, -huge},
                                          {dref::kGroundspeed, huge},
                                          {dref::kSimSpeed, huge},
                                          {dref::kGroundSpeedMult, huge},
                                          {dref::kTruePsi, huge}}));
  for (double value :
       {s.alt_ft, s.press_alt_ft, s.ind_alt_ft, s.agl_ft, s.gs_kt, s.sim_rate, s.heading_true}) {
    EXPECT_TRUE(std::isfinite(value)) << value;
  }
  EXPECT_EQ(s.alt_ft, 0);
  EXPECT_EQ(s.agl_ft, 0);
  EXPECT_EQ(s.gs_kt, 0);
  EXPECT_EQ(s.sim_rate, 0);
  // The heading is not multiplied, so it does not overflow: folding leaves some finite angle, and
  // just its range can be checked.
  EXPECT_GE(s.heading_true, 0);
  EXPECT_LE(s.heading_true, 360);
}

TEST(DatarefRead, NumbersOfAList) {
  // Elements that are not numbers become 0 instead of being dropped, so later entries keep their
  // index, which for engines is the engine number.
  const json list = json::array({1, "x", 2.5, nullptr});
  EXPECT_EQ(dataref_numbers(&list), (std::vector<double>{1, 0, 2.5, 0}));
  const json single = 7;
  EXPECT_EQ(dataref_numbers(&single), (std::vector<double>{7}));
  const json text = "7";
  // A value that is neither a number nor a list gives an empty list, the same as a null pointer
  // for an absent dataref.
  EXPECT_TRUE(dataref_numbers(&text).empty());
  EXPECT_TRUE(dataref_numbers(nullptr).empty());
}

TEST(DatarefRead, IdentityTexts) {
  // Two kinds of damage are kept apart: broken base64 gives an empty text, while an invalid UTF-8
  // byte inside sound base64 becomes U+FFFD and the rest of the name survives. Padding is strict,
  // and Unicode spaces are trimmed like plain ones.
  const std::vector<std::pair<json, std::string>> cases{
      {"QjczOAAAAA==", "B738"},        // B738 and zero bytes
      {"ICBBMzIwICA=", "A320"},        // two spaces either side
      {"wqBBMzIw4oCD", "A320"},        // NBSP before, EM SPACE after
      {"QTPvv70=", "A3\xEF\xBF\xBD"},  // already U+FFFD
      {"QTP/", "A3\xEF\xBF\xBD"},      // invalid byte 0xFF
      {"QjczOA", ""},                  // padding missing
      {"QjczOA=", ""},                 // padding short
      {"QjczOQ==", "B739"},
      {"QjczOR==", ""},   // non-canonical trailing bits
      {"Qjcz OA==", ""},  // not base64
      {"", ""},
      {7, ""},  // a number
      {nullptr, ""},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(decode_dataref_text(&value), text) << value.dump();
  }
  // An absent dataref reads like a JSON null: both give the empty text.
  EXPECT_EQ(decode_dataref_text(nullptr), "");
}

// Keeps the events in the order they were sent, so the tests can check that an identity comes
// ahead of its sample.
struct RecordingSink : SimEventSink {
  std::vector<SimEvent> events;
  void send(SimEvent event) override { events.push_back(std::move(event)); }
};

TEST(PublishSample, IdentityBeforeSampleOnlyWhenChanged) {
  RecordingSink sink;
  // Carries the identity last sent from one call to the next, so the same object must be passed
  // each time. It starts empty, which is why an aircraft without names sends no identity at first.
  SentAircraft last;
  DatarefValues v;
  v.set(dref::kLat, 1.0);
  publish_sample(v, last, sink, 1.0, 1000);
  EXPECT_TRUE(sink.events.empty()) << "nothing before both latitude and longitude";

  v.set(dref::kLon, 2.0);
  publish_sample(v, last, sink, 1.0, 1000);
  ASSERT_EQ(sink.events.size(), 1u) << "all texts empty: no identity message";
  EXPECT_TRUE(std::holds_alternative<SimSampleEvent>(sink.events[0]));

  v.set(dref::kAcfIcao, "QjczOA==");
  v.set(dref::kAcfTail, "RC1BQkNE");
  publish_sample(v, last, sink, 2.0, 2000);
  publish_sample(v, last, sink, 3.0, 3000);
  // One event from before, then identity and sample for the first call and a sample alone for the
  // second: 1 + 2 + 1 = 4.
  ASSERT_EQ(sink.events.size(), 4u);
  // A reference into the vector: the next publish_sample may grow the vector and invalidate it, so
  // use it before that call.
  const auto& identity = std::get<SimAircraftEvent>(sink.events[1]);
  EXPECT_EQ(identity.sim, Simulator::Xplane);
  EXPECT_EQ(identity.aircraft, (SimAircraft{"B738", "D-ABCD", ""}));
  EXPECT_EQ(std::get<SimSampleEvent>(sink.events[2]).state.t, 2.0);
  EXPECT_EQ(std::get<SimSampleEvent>(sink.events[3]).state.at_ms, 3000);

  v.set(dref::kAcfTail, "RC1FRkdI");  // only the tail changes
  publish_sample(v, last, sink, 4.0, 4000);
  // A change in one text resends the whole identity, so the count grows by two, from 4 to 6.
  ASSERT_EQ(sink.events.size(), 6u);
  EXPECT_EQ(std::get<SimAircraftEvent>(sink.events[4]).aircraft,
            (SimAircraft{"B738", "D-EFGH", ""}));
  EXPECT_EQ(last.aircraft, (SimAircraft{"B738", "D-EFGH", ""}));

  // Another text for the same names (a trailing zero byte) sends no identity.
  v.set(dref::kAcfIcao, "QjczOAA=");
  // The comparison is made on the decoded names, not on the raw base64, so just a sample is added.
  publish_sample(v, last, sink, 5.0, 5000);
  ASSERT_EQ(sink.events.size(), 7u);
  EXPECT_TRUE(std::holds_alternative<SimSampleEvent>(sink.events[6]));

  // Names that stop being text (the aircraft unloaded) send the empty identity once.
  v.set(dref::kAcfIcao, nullptr);
  v.set(dref::kAcfTail, 0.0);
  publish_sample(v, last, sink, 6.0, 6000);
  publish_sample(v, last, sink, 7.0, 7000);
  // 7 + 2 + 1 = 10: the first call sends the empty identity at index 7 and a sample, the second a
  // sample alone. Without the empty identity the receiver would go on showing the old aircraft.
  ASSERT_EQ(sink.events.size(), 10u);
  EXPECT_EQ(std::get<SimAircraftEvent>(sink.events[7]).aircraft, SimAircraft{});
  EXPECT_EQ(last.aircraft, SimAircraft{});
}

}  // namespace
}  // namespace tarnel
