// The flight view and the score.
#include "flight/flight_view.h"

#include <gtest/gtest.h>

#include "flight_fixture.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

// The landing is set straight on the tracker, so no samples are run. With used at 0 the out and in
// marks stay as new_flight left them.
ActiveFlight landed(double rate, double g, std::vector<EventCode> codes = {},
                    std::optional<std::int64_t> planned = std::nullopt, double used = 0) {
  ActiveFlight f = test::new_flight();
  f.ctx.planned_fuel_kg = planned;
  f.tracker.landing = Landing{rate, g, 3.0, test::kStartMs, 0, "ZYYY"};
  EventList ignored;
  // The codes go through log_event so that they land in the tracker's own log; the second list it
  // fills is dropped.
  for (EventCode c : codes) log_event(f.tracker, ignored, c, test::kStartMs, "x");
  if (used > 0) {
    // Out fuel minus in fuel equals used exactly: for 1150, 6150 out and 5000 in.
    f.tracker.oooi.out = Mark{test::kStartMs, 5000 + used, 60000, 0, 0};
    f.tracker.oooi.in = Mark{test::kStartMs + 3600000, 5000, 60000, 0, 0};
  }
  return f;
}

TEST(FlightScore, Table) {
  using E = EventCode;
  struct Case {
    ActiveFlight flight;
    std::int64_t want;
  };
  // Neighbouring rows sit on either side of a limit. -600.4 and -600.5 differ because the rate
  // counts as a whole number (-600 against -601), and 1.804 and 1.806 because g counts to two
  // decimals (1.80 against 1.81). Deductions add up: -420 costs 15, 1.9 g costs 15 and two bounces
  // cost 6, which leaves 64. Fuel costs 5 once more than 15 percent over plan is burnt, and
  // nothing when the plan is zero or absent.
  const Case cases[] = {
      {landed(-250, 1.2), 100},
      {landed(-251, 1.2), 95},
      {landed(-600.4, 1.2), 85},
      {landed(-600.5, 1.2), 70},
      {landed(-100, 1.804), 100},
      {landed(-100, 1.806), 85},
      {landed(-100, 1.2, {E::Bounce, E::Bounce}), 94},
      {landed(-100, 1.2, {E::Overspeed, E::Overspeed, E::Overspeed, E::Overspeed, E::Overspeed}),
       85},
      {landed(-100, 1.2, {E::Crash}), 0},
      {landed(-420, 1.9, {E::Bounce, E::Bounce}), 64},
      {landed(-100, 1.2, {}, 1000, 1150), 100},
      {landed(-100, 1.2, {}, 1000, 1151), 95},
      {landed(-100, 1.2, {}, 0, 5000), 100},
      {landed(-100, 1.2, {}, std::nullopt, 5000), 100},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(flight_score(cases[i].flight), cases[i].want) << "case " << i;
  // Without a landing there is no score at all, not a score of zero.
  EXPECT_EQ(flight_score(test::new_flight()), std::nullopt);
}

TEST(FlightView, NewFlight) {
  const json::Value v = make_flight_view(test::new_flight(), 0).to_json();
  const char* keys[] = {"ctx",
                        "phase",
                        "phaseLabel",
                        "out",
                        "off",
                        "on",
                        "in",
                        "live",
                        "distanceNm",
                        "cruiseLevel",
                        "landingRateFpm",
                        "landingG",
                        "touchdownPitch",
                        "bounces",
                        "actualArrIcao",
                        "diverted",
                        "zfwKg",
                        "towKg",
                        "ldwKg",
                        "blockMinutes",
                        "airMinutes",
                        "fuelUsedKg",
                        "delayMinutes",
                        "score",
                        "events",
                        "inbox",
                        "queued",
                        "lastReportOkAt",
                        "lastError",
                        "canFile",
                        "filing"};
  std::vector<std::string> got;
  for (auto it = v.begin(); it != v.end(); ++it) got.push_back(it.key());
  // Comparing vectors makes a missing, extra or reordered key fail, so the order of keys is part
  // of the contract.
  EXPECT_EQ(got, std::vector<std::string>(std::begin(keys), std::end(keys)));
  // A mark that is not set is still an object, with null members; live, by contrast, is null as a
  // whole.
  EXPECT_EQ(json::dump(v["out"]), R"({"at":null,"fuelKg":null})");
  for (const char* k : {"score", "landingRateFpm", "landingG", "touchdownPitch", "live"})
    EXPECT_TRUE(v[k].is_null()) << k;
  EXPECT_EQ(v["bounces"], 0);
  EXPECT_EQ(v["canFile"], false);
}

TEST(FlightView, DerivedNumbers) {
  ActiveFlight f = landed(-420.4, 1.234, {}, std::nullopt, 0);
  f.tracker.oooi.out = Mark{1772359649999, 5000, 61000, 0, 0};  // 2026-03-01T10:07:29.999Z
  f.tracker.oooi.off = Mark{1772360000000, 4900, 60900, 0, 0};
  f.tracker.oooi.on = Mark{1772363600000, 2000, 58000, 0, 0};
  // More fuel in than out gives 5000 - 5100 = -100, which the view must show as 0.
  f.tracker.oooi.in = Mark{1772364000000, 5100, 58000, 0, 0};
  f.tracker.landing->pitch_deg = 4.25;
  f.ctx.sched_out = "2026-03-01T10:00:00Z";
  SimState s;
  s.heading_true = -1;
  s.press_alt_ft = 35049.9;
  f.last_sample = s;
  FlightView v = make_flight_view(f, 7);
  EXPECT_EQ(v.delay_minutes, 7);
  EXPECT_EQ(v.fuel_used_kg, 0);  // refuelled on the ground
  // 4,350,001 ms is just over 72.5 minutes, so it rounds up to 73.
  EXPECT_EQ(v.block_minutes, 73);
  EXPECT_EQ(v.air_minutes, 60);
  EXPECT_EQ(v.landing_g, 1.23);
  EXPECT_EQ(v.touchdown_pitch, 4.3);
  EXPECT_EQ(v.landing_rate_fpm, -420);
  // A heading of -1 wraps into the 0 to 359 range.
  EXPECT_EQ(v.live->heading, 359);
  EXPECT_EQ(v.live->flight_level, 350);
  EXPECT_EQ(v.queued, 7);
  EXPECT_TRUE(v.can_file);
  // One millisecond later the delay is exactly 7.5 minutes, and the half rounds up to 8.
  f.tracker.oooi.out->at_ms = 1772359650000;
  EXPECT_EQ(make_flight_view(f, 0).delay_minutes, 8);
  // Leaving 200 seconds early is -3.33 minutes; an early departure stays negative and is not cut
  // to 0.
  f.tracker.oooi.out->at_ms = 1772359000000;
  EXPECT_EQ(make_flight_view(f, 0).delay_minutes, -3);
  // A time without an offset, a bare date and a day that does not exist each give no delay.
  for (const char* sched : {"2026-03-01T10:00:00", "2026-03-01", "2026-02-30T10:00:00Z"}) {
    f.ctx.sched_out = sched;
    EXPECT_EQ(make_flight_view(f, 0).delay_minutes, std::nullopt) << sched;
  }
}

TEST(FlightView, Rfc3339) {
  EXPECT_EQ(parse_rfc3339_ms("2026-03-01T10:00:00Z"), 1772359200000);
  // A space may stand for the T, digits past the millisecond are cut (.1239 gives 123), and the
  // offset is subtracted, so 11:30 at +01:30 is 10:00 UTC.
  EXPECT_EQ(parse_rfc3339_ms("2026-03-01 11:30:00.1239+01:30"), 1772359200123);
  // Lower-case letters are accepted, and second 60 rolls over into the next minute.
  EXPECT_EQ(parse_rfc3339_ms("2026-03-01t09:59:60z"), 1772359200000);
  for (const char* bad : {"2026-03-01T24:00:00Z", "2026-03-01T10:00:00+24:00",
                          "2026-03-01T10:00:00Zx", "2026-03-01T10:00:00.Z"})
    EXPECT_EQ(parse_rfc3339_ms(bad), std::nullopt) << bad;
}

TEST(FlightView, NewestEventsButTheWholeLogScores) {
  ActiveFlight f = landed(-100, 1.2);
  EventList ignored;
  // The three stalls come first, so they are among the 250 oldest events that the view leaves out.
  // The score of 70 is reached only if they are still counted from the full log.
  for (int i = 0; i < 400; ++i)
    log_event(f.tracker, ignored, i < 3 ? EventCode::Stall : EventCode::Flaps, test::kStartMs + i,
              "e" + std::to_string(i));
  const FlightView v = make_flight_view(f, 0);
  ASSERT_EQ(v.events.size(), 150u);
  EXPECT_EQ(v.events.front().message, "e250");
  EXPECT_EQ(v.events.back().message, "e399");
  EXPECT_EQ(v.score, 70);
}

}  // namespace
}  // namespace tarnel
