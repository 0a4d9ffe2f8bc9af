// The traffic feed started beside the active flight: it reads the flight
// through the service and its level lands in the saved flight.
#include <gtest/gtest.h>

#include "base/clock_manual.h"
#include "base/runtime.h"
#include "feeds/feeds.h"
#include "flight/flight_operations.h"
#include "flight_fixture.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

TEST(TrafficFeed, FiledLevelReachesTheActiveFlightAndIsSaved) {
  standin::StandinFeeds feeds;
  feeds.set_vatsim(standin::feed_document({{"TRN42", "FL370"}}));
  feeds.start();
  test::TempDir dir;
  auto store = *Store::open(dir.path() / "acars.db");
  ActiveFlight f = test::new_flight();
  f.ctx.network = OnlineNetwork::Vatsim;
  f.tracker.phase = Phase::Climb;
  auto clock = std::make_shared<ManualClock>();
  auto runtime = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 2});
  FlightServiceDeps deps;
  deps.clock = clock;
  deps.runtime = runtime.get();
  deps.http = HttpClient::create();
  deps.netfeed.vatsim_url = feeds.vatsim_url();
  deps.netfeed.mfly_url = feeds.vatsim_url();
  auto service = std::make_shared<FlightOperations>(store, deps, f);
  service->start_netfeed();
  // The first pass fetches at once, writes the level and then waits.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  std::optional<double> target;
  service->inspect(
      [&](const std::optional<ActiveFlight>& a) { target = a->tracker.target_alt_ft; });
  EXPECT_EQ(target, 37000.0);
  EXPECT_EQ(read_active_flight(*store->kv_get("active_flight")).tracker.target_alt_ft, 37000.0);
  runtime.reset();  // the task goes before the clock and the service
}

}  // namespace
}  // namespace tarnel
