// The traffic feed task against the stand-in feeds, on a manual clock: when it asks, what it
// writes into which flight, and how long it waits.
#include "netfeed/netfeed_task.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/clock_manual.h"
#include "base/runtime.h"
#include "feeds/feeds.h"

namespace tarnel::netfeed {
namespace {

using namespace std::chrono_literals;
using standin::FeedEntry;
using standin::Reply;

// The active flight and its lock, as flight operations would keep them.
class FakeFlights final : public ActiveFlightAccess {
 public:
  // The defaults describe a flight that qualifies for a fetch (VATSIM, climbing, not filing, no
  // target yet), so a test names only the fields it wants to differ.
  struct Flight {
    std::string pirep_id = "P1";
    std::string callsign = "ABC123";
    std::string network = "VATSIM";
    bool filing = false;
    Phase phase = Phase::Climb;
    std::optional<double> target_alt_ft;
  };

  // The visitor runs with mu_ held, and the mutex is not recursive, so a visitor must not call
  // set, edit, target or saves. The task must not fetch inside a visit either: the feed handlers
  // in a later test change the flight while a request is under way and would block on this lock.
  void with_active_flight(const std::function<bool(FeedFlightView*)>& visit) override {
    std::lock_guard lock(mu_);
    // With no flight the visitor still runs once, with null, and its answer is ignored, so no save
    // is counted.
    if (!flight_) {
      visit(nullptr);
      return;
    }
    // The view has to refer to the flight's own target_alt_ft, since a level the task writes
    // through it is what target() later reads back.
    FeedFlightView view{flight_->pirep_id, flight_->callsign, flight_->network,
                        flight_->filing,   flight_->phase,    flight_->target_alt_ft};
    // True from the visitor means it changed the flight and wants it kept; saves_ counts those
    // answers in place of real storage.
    if (visit(&view)) ++saves_;
  }

  void set(std::optional<Flight> f) {
    std::lock_guard lock(mu_);
    flight_ = std::move(f);
  }
  // Dereferences the flight without a check, so a flight must have been set first.
  template <class F>
  void edit(F f) {
    std::lock_guard lock(mu_);
    f(*flight_);
  }
  // Gives nullopt both for no flight and for a flight without a target, so a test that needs to
  // tell them apart must know which it set.
  std::optional<double> target() {
    std::lock_guard lock(mu_);
    return flight_ ? flight_->target_alt_ft : std::nullopt;
  }
  int saves() {
    std::lock_guard lock(mu_);
    return saves_;
  }

 private:
  std::mutex mu_;
  std::optional<Flight> flight_;
  int saves_ = 0;
};

// Each test gets its own feeds, clock and flights. Changes to options must come before start(),
// which hands them to the task.
class NetfeedTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two feeds hold different levels for the same pilot, and OTHER has a third, so the
    // altitude written shows which feed and which entry were used: 35000, 24000 or 10000.
    feeds.set_vatsim(standin::feed_document({{"abc123", "FL350"}, {"OTHER", "FL100"}}));
    feeds.set_mfly(standin::feed_document({{"ABC123", "24000"}}));
    feeds.start();
    options.vatsim_url = feeds.vatsim_url();
    options.mfly_url = feeds.mfly_url();
  }
  void TearDown() override {
    runtime.reset();  // tasks go before the clock and the flights
  }

  // Returns once the task's first pass has ended in a sleep, so that pass can be checked right
  // away. A failed ASSERT leaves only this helper; the calling test carries on.
  void start(std::optional<FakeFlights::Flight> flight) {
    flights->set(std::move(flight));
    start_netfeed(*runtime, flights, *HttpClient::create(), clock, options);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  }

  // Moves time on to the task's next pass and lets that pass end in its next sleep.
  void advance(Clock::Duration d) {
    clock->advance(d, [&] { ASSERT_TRUE(clock->wait_for_sleepers(1)); });
  }
  // Time left until the earliest deadline, which needs a sleeping task. It equals the full wait
  // only when read before the clock has moved on.
  Clock::Duration next_wait() { return *clock->next_deadline() - clock->now(); }
  std::size_t fetches() { return feeds.server().request_count(); }

  standin::StandinFeeds feeds;
  NetfeedOptions options;
  std::shared_ptr<FakeFlights> flights = std::make_shared<FakeFlights>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Declared last, so it is also destroyed first should TearDown not have reset it.
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 2});
};

TEST_F(NetfeedTaskTest, ClimbFetchesAtOnceWritesTheLevelAndWaitsSixtySeconds) {
  // The blanks here and the lower case "abc123" in the feed mean the match has to trim and ignore
  // case. FL350 then becomes 350 * 100 = 35000 ft.
  start(FakeFlights::Flight{.callsign = " ABC123 "});
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(flights->target(), 35000.0);
  EXPECT_EQ(flights->saves(), 1);
  EXPECT_EQ(next_wait(), 60s);
  auto r = feeds.server().requests().at(0);
  EXPECT_EQ(r.path, "/v3/vatsim-data.json");
  EXPECT_EQ(r.header("accept"), "application/json");
  EXPECT_FALSE(r.header("authorization"));

  // One second short of the 60 s deadline nothing may be asked; the next second reaches it.
  advance(59s);
  EXPECT_EQ(fetches(), 1u);
  advance(1s);
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(flights->saves(), 1);  // the same level again: nothing written, nothing saved
}

TEST_F(NetfeedTaskTest, CruiseWaitsFiveMinutesTakeoffOneAlsoAfterAFailedFetch) {
  start(FakeFlights::Flight{.network = "MFLY", .phase = Phase::Cruise});
  EXPECT_EQ(feeds.mfly_route().calls(), 1u);
  EXPECT_EQ(flights->target(), 24000.0);
  EXPECT_EQ(next_wait(), 300s);

  feeds.mfly_route().fail_once(Reply::text(503, "busy"));
  // The phase changes while the task is already asleep, so the 300 s wait still runs out in full.
  // The pass after it picks 60 s from the new phase, even though its fetch got a 503.
  flights->edit([](auto& f) { f.phase = Phase::Takeoff; });
  advance(300s);
  EXPECT_EQ(feeds.mfly_route().calls(), 2u);
  EXPECT_EQ(next_wait(), 60s);
  EXPECT_EQ(feeds.vatsim_route().calls(), 0u);
}

TEST_F(NetfeedTaskTest, NoRequestOutsideTakeoffClimbCruiseOtherNetworksOrWhileFiling) {
  struct Case {
    const char* name;
    std::optional<FakeFlights::Flight> flight;
  };
  const Case cases[] = {
      {"no flight", std::nullopt},
      {"offline", FakeFlights::Flight{.network = "OFFLINE"}},
      {"pilotedge", FakeFlights::Flight{.network = "PILOTEDGE"}},
      {"taxi out", FakeFlights::Flight{.phase = Phase::TaxiOut}},
      {"rejected takeoff", FakeFlights::Flight{.phase = Phase::RejectedTakeoff}},
      {"descent", FakeFlights::Flight{.phase = Phase::Descent}},
      {"approach", FakeFlights::Flight{.phase = Phase::Approach}},
      {"filing", FakeFlights::Flight{.filing = true}},
  };
  start(std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flights->set(c.flight);
    EXPECT_EQ(next_wait(), 30s);
    // Two passes for each case, so a request made only on a later pass would be noticed too.
    advance(30s);
    advance(30s);
    EXPECT_EQ(fetches(), 0u);
    EXPECT_EQ(flights->target(), std::nullopt);
  }
  // As soon as the flight qualifies, the next pass (30 s later) fetches.
  flights->set(FakeFlights::Flight{});
  advance(30s);
  EXPECT_EQ(fetches(), 1u);
}

TEST_F(NetfeedTaskTest, LevelsAndMatchesDecideWhatIsWritten) {
  struct Case {
    const char* name;
    std::vector<FeedEntry> pilots;
    std::optional<double> stored;
    std::optional<double> expected;
    int saves;
  };
  // Levels compare in hundreds of feet: 35049 rounds to 350 and equals FL350, so the stored value
  // stays as it is. The first entry with the callsign settles the search even without a plan,
  // hence the untouched 1.0. 99950 / 100 = 999.5 rounds to 1000, which is not accepted as a level.
  const Case cases[] = {
      {"no stored target", {{"ABC123", "FL350"}}, std::nullopt, 35000.0, 1},
      {"same level", {{"ABC123", "FL350"}}, 35049.0, 35049.0, 0},
      {"other level", {{"ABC123", "FL370"}}, 35000.0, 37000.0, 1},
      {"first match has no plan", {{"abc123", std::nullopt}, {"ABC123", "FL350"}}, 1.0, 1.0, 0},
      {"no match", {{"ABC124", "FL350"}}, std::nullopt, std::nullopt, 0},
      {"metric level", {{"ABC123", "M0840"}}, std::nullopt, std::nullopt, 0},
      {"rounds to 1000", {{"ABC123", "99950"}}, std::nullopt, std::nullopt, 0},
  };
  start(FakeFlights::Flight{.phase = Phase::Cruise});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    feeds.set_vatsim(standin::feed_document(c.pilots));
    // The counter runs on through the whole test, so each case checks the difference. The edit
    // below does not count as a save.
    const int saves = flights->saves();
    flights->edit([&](auto& f) { f.target_alt_ft = c.stored; });
    // 300 s is the cruise wait, so each case gets one pass.
    advance(300s);
    EXPECT_EQ(flights->target(), c.expected);
    EXPECT_EQ(flights->saves() - saves, c.saves);
  }
  // An unreadable document (altitude as a number): no level this pass.
  feeds.set_vatsim(R"({"pilots":[{"callsign":"ABC123","flight_plan":{"altitude":35000}}]})");
  flights->edit([](auto& f) { f.target_alt_ft.reset(); });
  advance(300s);
  EXPECT_EQ(flights->target(), std::nullopt);
}

TEST_F(NetfeedTaskTest, ALevelFoundDuringTheFetchNeverLandsInAnotherOrAFilingFlight) {
  // The flight is replaced while the document is on its way.
  feeds.vatsim_route().set_handler([this](const standin::Request&) {
    flights->set(FakeFlights::Flight{.pirep_id = "P2", .phase = Phase::Preflight});
    return Reply::json(200, standin::feed_document({{"ABC123", "FL350"}}));
  });
  start(FakeFlights::Flight{});
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(flights->target(), std::nullopt);
  EXPECT_EQ(flights->saves(), 0);

  // Filing starts while the document is on its way.
  flights->set(FakeFlights::Flight{.pirep_id = "P3"});
  feeds.vatsim_route().set_handler([this](const standin::Request&) {
    // Only the filing flag changes; the id, callsign and phase stay as they were at the request.
    // The flag must therefore be looked at again when the level is written, not just before the
    // fetch.
    flights->edit([](auto& f) { f.filing = true; });
    return Reply::json(200, standin::feed_document({{"ABC123", "FL350"}}));
  });
  advance(60s);
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(flights->target(), std::nullopt);
  EXPECT_EQ(flights->saves(), 0);
}

TEST_F(NetfeedTaskTest, DocumentsAboveTheCapAreNotRead) {
  // The request is still made and counted, but a document over the limit yields no level.
  options.max_document_bytes = 1000;
  start(FakeFlights::Flight{});
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(flights->target(), std::nullopt);
}

TEST(ApplyLevel, ComparesInHundredsRoundedHalfAwayFromZero) {
  // 350.49 rounds to 350, the same level, so false and no write. 350.5 rounds up to 351, so the
  // target becomes 350 * 100. Without a stored target any level counts as a change, as 10 does
  // here.
  std::optional<double> t = 35049.0;
  EXPECT_FALSE(apply_level(t, 350));
  t = 35050.0;
  EXPECT_TRUE(apply_level(t, 350));
  EXPECT_EQ(t, 35000.0);
  t = std::nullopt;
  EXPECT_TRUE(apply_level(t, 10));
  EXPECT_EQ(t, 1000.0);
}

}  // namespace
}  // namespace tarnel::netfeed
