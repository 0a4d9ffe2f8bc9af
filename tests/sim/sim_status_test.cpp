/*
 * Drives a SimBoard through status, aircraft and sample messages from two simulators and checks
 * what it reports. A connected status has to come before samples are accepted, and just one
 * simulator is active at a time, the next connected one taking over when it is lost. The return
 * values tell the caller whether the connected state changed, whether a sample was accepted and
 * whether it brings a tick. The last test pins the JSON of the status, including the nearest place
 * supplied by a lookup function.
 */
#include "sim/sim_status.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

const SimLink kXpConnected{"Connected to X-Plane 12.1.4", Simulator::Xplane, LinkState::Connected};
const SimLink kXpWaiting{"X-Plane is not running. Checking again every 5 seconds.",
                         Simulator::Xplane, LinkState::Waiting};
const SimLink kMsfsConnected{"Connected", Simulator::Msfs, LinkState::Connected};

// on_ground is true, not its default, so a status that shows true must have taken it from the
// sample.
SimState at(double lat, double lon, std::int64_t at_ms) {
  SimState s;
  s.lat = lat;
  s.lon = lon;
  s.on_ground = true;
  s.at_ms = at_ms;
  return s;
}

TEST(SimBoard, ConnectedStatusMakesTheSimulatorActive) {
  SimBoard board;
  EXPECT_FALSE(board.on_sample(Simulator::Xplane, at(1, 2, 1000)).accepted)
      << "no simulator active yet";
  EXPECT_FALSE(board.on_status(kXpWaiting)) << "a first waiting status changes nothing";
  EXPECT_TRUE(board.on_status(kXpConnected));
  EXPECT_FALSE(board.on_status(kXpConnected)) << "connected again: no change";
  EXPECT_EQ(board.status().active, Simulator::Xplane);

  EXPECT_TRUE(board.on_sample(Simulator::Xplane, at(1, 2, 1000)).accepted);
  // A sample from a simulator that is not active is refused and must not overwrite the position,
  // so lat stays 1.0 and does not become 5.0.
  EXPECT_FALSE(board.on_sample(Simulator::Msfs, at(5, 6, 1000)).accepted);
  EXPECT_EQ(board.status().lat, 1.0);

  // A second connected simulator does not displace the active one.
  EXPECT_TRUE(board.on_status(kMsfsConnected));
  EXPECT_EQ(board.status().active, Simulator::Xplane);

  // Losing the active one hands over to the other connected simulator and
  // forgets the latest sample.
  EXPECT_TRUE(board.on_status(kXpWaiting));
  const SimStatus s = board.status();
  EXPECT_EQ(s.active, Simulator::Msfs);
  EXPECT_EQ(s.lat, std::nullopt);
  EXPECT_EQ(s.on_ground, std::nullopt);
  EXPECT_EQ(board.snapshot(), std::nullopt);

  // Only the message changes: stored, no change of the connected state.
  SimLink retry = kXpWaiting;
  retry.message = "Other text";
  EXPECT_FALSE(board.on_status(retry));
  // X-Plane is last although it reported first: the list order does not follow the order of
  // arrival.
  EXPECT_EQ(board.status().statuses.back().message, "Other text");
}

TEST(SimBoard, IdentityShowsForTheActiveSimulatorOnly) {
  SimBoard board;
  // The identity arrives before any connection. The board keeps it and shows it once its simulator
  // becomes active.
  board.on_aircraft(Simulator::Xplane, {"B738", "D-ABCD", "Boeing 737-800"});
  EXPECT_EQ(board.status().info, std::nullopt);
  board.on_status(kXpConnected);
  EXPECT_EQ(board.status().info, (SimAircraft{"B738", "D-ABCD", "Boeing 737-800"}));

  SimBoard unknown;
  unknown.on_status(kXpConnected);
  unknown.on_sample(Simulator::Xplane, at(1, 2, 5));
  ASSERT_TRUE(unknown.snapshot());
  // With no identity received, the snapshot carries an empty aircraft while the status gives no
  // info at all.
  EXPECT_EQ(unknown.snapshot()->aircraft, SimAircraft{});
  EXPECT_EQ(unknown.status().info, std::nullopt);
}

TEST(SimBoard, TickFollowsTheSampleWallClock) {
  SimBoard board;
  board.on_status(kXpConnected);
  EXPECT_TRUE(board.on_sample(Simulator::Xplane, at(0, 0, 10'000)).tick);
  // 999 ms after the tick at 10'000 is too early; 1000 ms, at 11'000, is enough.
  EXPECT_FALSE(board.on_sample(Simulator::Xplane, at(0, 0, 10'999)).tick);
  EXPECT_TRUE(board.on_sample(Simulator::Xplane, at(0, 0, 11'000)).tick);
  // The wall clock goes back: ticks pause until it has passed the last one.
  EXPECT_FALSE(board.on_sample(Simulator::Xplane, at(0, 0, 5'000)).tick);
  // The sample at 5'000 did not move the reference: the last tick is still 11'000, so 11'999 fails
  // and 12'000 ticks.
  EXPECT_FALSE(board.on_sample(Simulator::Xplane, at(0, 0, 11'999)).tick);
  EXPECT_TRUE(board.on_sample(Simulator::Xplane, at(0, 0, 12'000)).tick);
}

TEST(SimStatus, WrittenInTheRecordsOrder) {
  SimBoard board;
  EXPECT_EQ(json::dump(board.status().to_json()),
            R"({"active":null,"statuses":[],"info":null,"lat":null,"lon":null,)"
            R"("onGround":null,"nearestIcao":null,"nearestNm":null})");

  board.on_status(kXpConnected);
  // Reported after X-Plane, yet expected first in the written list.
  board.on_status({"MSFS waiting", Simulator::Msfs, LinkState::Waiting});
  board.on_aircraft(Simulator::Xplane, {"A320", "", "Airbus"});
  board.on_sample(Simulator::Xplane, at(47.5, 8.5, 1));
  // The lookup gets a latitude and longitude and may return no place. Its distance is rounded to
  // one decimal: 3.45 is written as 3.5, and 3.44 below gives 3.4.
  const auto near = [](double, double) { return std::optional<NearestPlace>({"LSZH", 3.45}); };
  EXPECT_EQ(json::dump(board.status(near).to_json()),
            R"({"active":"XPLANE","statuses":[{"sim":"MSFS","state":"waiting","message":"MSFS )"
            R"(waiting"},{"sim":"XPLANE","state":"connected","message":"Connected to X-Plane )"
            R"(12.1.4"}],"info":{"aircraftIcao":"A320","tail":"","title":"Airbus"},"lat":47.5,)"
            R"("lon":8.5,"onGround":true,"nearestIcao":"LSZH","nearestNm":3.5})");
  const auto nearer = [](double, double) { return std::optional<NearestPlace>({"LSZH", 3.44}); };
  EXPECT_EQ(board.status(nearer).nearest_nm, 3.4);
  const auto empty_table = [](double, double) { return std::optional<NearestPlace>(); };
  EXPECT_EQ(board.status(empty_table).nearest_icao, std::nullopt);
  EXPECT_EQ(simulator_label(Simulator::Xplane), "X-Plane");
  EXPECT_EQ(simulator_label(Simulator::Msfs), "Microsoft Flight Simulator");
}

}  // namespace
}  // namespace tarnel
