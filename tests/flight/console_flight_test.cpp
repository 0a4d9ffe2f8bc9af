// A whole flight through the console program, at up to sixty times its own pace: sign in,
// pick the bid, start at the gate, fly Oslo to Bergen with the stand-in X-Plane, file. The
// server holds every report once and in order, and one completion that describes the flight.
#include "console_flight.h"

#include <gtest/gtest.h>

namespace tarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleFlight, BidFlownAndFiledArrivesWholeAtTheAirline) {
  ConsoleFlight f;
  f.launch();
  ASSERT_NO_FATAL_FAILURE(f.sign_in());
  const std::string pirep = f.start_on_bid();
  ASSERT_FALSE(pirep.empty());
  // Stopped now and then for a moment, as a busy machine stops it, the console still sees the
  // flight whole and at its own pace: the flight waits for it.
  std::size_t next_stall = 500;
  f.fly(1, f.samples.size(), [&](std::size_t played) {
    if (played < next_stall) return;
    next_stall += 1000;
    f.stall(300ms);
  });
  EXPECT_TRUE(f.wait_can_file());
  // The tracker followed the flight phase by phase and saw the landing.
  auto view = f.call("get_flight");
  ASSERT_TRUE(view);
  const json::Value& v = (*view)["value"];
  EXPECT_EQ(v["canFile"], true) << json::dump(v);
  EXPECT_EQ(v["bounces"], 0);
  EXPECT_EQ(v["cruiseLevel"], 250);
  ASSERT_TRUE(v["landingRateFpm"].is_number_integer()) << json::dump(v);
  std::set<std::string> phases;
  for (const auto& e : v["events"]) phases.insert(e["phase"].get<std::string>());
  for (const char* phase :
       {"TAXI_OUT", "TAKEOFF", "CLIMB", "CRUISE", "DESCENT", "APPROACH", "LANDING", "TAXI_IN"})
    EXPECT_TRUE(phases.contains(phase)) << phase << " in " << json::dump(v["events"]);

  const json::Value filed = f.file();
  ASSERT_EQ(filed["ok"], true) << json::dump(filed);
  const json::Value& result = filed["value"]["result"];
  EXPECT_EQ(result["pirepId"], pirep);
  EXPECT_EQ(result["state"], "ACCEPTED");
  EXPECT_EQ(result["score"], 93);
  EXPECT_EQ(result["url"], "https://airline.invalid/pireps/" + pirep);
  EXPECT_EQ(filed["value"]["callsign"], "TNL417");
  EXPECT_TRUE(f.wait_no_flight(10s));
  f.expect_all_delivered(pirep);
}

}  // namespace
}  // namespace tarnel::test
