// The hub with the X-Plane source against the stand-in: statuses, identity,
// samples and the listener, as the front end would see them.
#include "hub/sim_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/clock_manual.h"
#include "base/runtime.h"
#include "xplane/standin_xplane.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> statuses;                    // written SimStatus
  std::vector<std::string> links;                       // "connected X-Plane" / "lost X-Plane"
  std::vector<std::pair<double, std::string>> samples;  // lat, aircraft ICAO
  int ticks = 0;

  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, pred);
  }
};

// The stand-in simulator serving a parked aircraft at Zurich.
void start_parked_at_zurich(standin::StandinXplane& xp) {
  SimState parked;
  parked.lat = 47.4583;
  parked.lon = 8.5481;
  parked.on_ground = true;
  xp.set_state(parked, {"B738", "D-ABCD", "Boeing 737-800"});
  xp.start();
}

TEST(SimHub, PublishesWhatTheLinkReports) {
  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
  auto clock = std::make_shared<ManualClock>();
  standin::StandinXplane xp;
  start_parked_at_zurich(xp);

  auto rec = std::make_shared<Recorder>();
  SimHubOptions options;
  options.xplane_host = xp.host();
  options.link.clock = clock;
  options.nearest = [](double, double) { return std::optional<NearestPlace>({"LSZH", 0.04}); };
  options.hooks.link_changed = [rec](bool connected, std::string_view label) {
    std::lock_guard lock(rec->mu);
    rec->links.push_back((connected ? "connected " : "lost ") + std::string(label));
    rec->cv.notify_all();
  };
  options.hooks.sample = [rec](const SimState& s, const std::string& icao) {
    std::lock_guard lock(rec->mu);
    rec->samples.emplace_back(s.lat, icao);
    rec->cv.notify_all();
  };
  options.hooks.tick = [rec] {
    std::lock_guard lock(rec->mu);
    ++rec->ticks;
    rec->cv.notify_all();
  };
  {
    SimHub hub(runtime.executor(), options);
    hub.set_listener([rec](const SimStatus& status) {
      std::lock_guard lock(rec->mu);
      rec->statuses.push_back(json::dump(status.to_json()));
      rec->cv.notify_all();
    });
    hub.start();
    // The first sample is more than a second past the start's tick mark.
    ASSERT_TRUE(rec->wait([&] { return !rec->samples.empty() && rec->ticks == 1; }));
    EXPECT_EQ(rec->samples.front(), std::make_pair(47.4583, std::string("B738")));
    {
      std::lock_guard lock(rec->mu);
      EXPECT_EQ(rec->statuses.front(),
                R"({"active":null,"statuses":[],"info":null,"lat":null,"lon":null,)"
                R"("onGround":null,"nearestIcao":null,"nearestNm":null})");
      EXPECT_EQ(rec->links, std::vector<std::string>{"connected X-Plane"});
    }
    EXPECT_EQ(json::dump(hub.status().to_json()),
              R"({"active":"XPLANE","statuses":[{"sim":"XPLANE","state":"connected",)"
              R"("message":"Connected to X-Plane 12.4.0"}],"info":{"aircraftIcao":"B738",)"
              R"("tail":"D-ABCD","title":"Boeing 737-800"},"lat":47.4583,"lon":8.5481,)"
              R"("onGround":true,"nearestIcao":"LSZH","nearestNm":0.0})");
    ASSERT_TRUE(hub.snapshot());
    EXPECT_EQ(hub.snapshot()->aircraft.tail, "D-ABCD");

    xp.stop();  // X-Plane quits
    ASSERT_TRUE(rec->wait([&] { return rec->links.size() == 2; }));
    EXPECT_EQ(rec->links.back(), "lost X-Plane");
    EXPECT_EQ(hub.snapshot(), std::nullopt);
    EXPECT_EQ(hub.status().statuses.at(0).state, LinkState::Waiting);
  }
}

// Real time with a wall clock that a test can set back, as a pilot or a time
// service may do during a flight.
class ShiftableClock final : public Clock {
 public:
  TimePoint now() const override { return real_.now(); }
  WallTimePoint wall_now() const override { return real_.wall_now() + shift_.load(); }
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
    return real_.sleep_until(deadline);
  }
  void shift(std::chrono::milliseconds by) { shift_ = shift_.load() + by; }

 private:
  SystemClock real_;
  std::atomic<std::chrono::milliseconds> shift_{std::chrono::milliseconds(0)};
};

TEST(SimHub, TickGoesOnWhenTheWallClockIsSetBack) {
  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
  auto clock = std::make_shared<ShiftableClock>();
  standin::StandinXplane xp;
  start_parked_at_zurich(xp);
  auto rec = std::make_shared<Recorder>();
  SimHubOptions options;
  options.xplane_host = xp.host();
  options.link.clock = clock;
  options.hooks.tick = [rec] {
    std::lock_guard lock(rec->mu);
    ++rec->ticks;
    rec->cv.notify_all();
  };
  SimHub hub(runtime.executor(), options);
  hub.start();
  ASSERT_TRUE(rec->wait([&] { return rec->ticks >= 2; }));
  clock->shift(-std::chrono::hours(1));
  int before = 0;
  {
    std::lock_guard lock(rec->mu);
    before = rec->ticks;
  }
  // Samples keep coming at least once a second: the ticks go on at once.
  EXPECT_TRUE(rec->wait([&] { return rec->ticks >= before + 2; }));
}

}  // namespace
}  // namespace tarnel
