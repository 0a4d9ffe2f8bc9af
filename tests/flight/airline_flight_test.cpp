// A whole flight against the stand-in airline over HTTP on 127.0.0.1, with
// the server failing in each of its ways along the way: every report arrives
// once and in order, and the server records exactly one completion.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "airline/flight_routes.h"
#include "flight/flight_operations.h"
#include "flight_fixture.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

using standin::Reply;

// Hands out the same token for good. Dropping it does nothing, so after a single 401 the client
// tries again with the same text, and the server takes it.
class FixedToken final : public AccessTokenSource {
 public:
  explicit FixedToken(std::string t) : token_(std::move(t)) {}
  AccessToken access_token() override { return token_; }
  void drop_access_token() override {}

 private:
  std::string token_;
};

json::Value charter_request() {
  return json::parse(R"({"charter":{"depIcao":"KSJC","arrIcao":"KOAK"},
    "aircraft":{"id":5,"registration":"N1","icaoType":"C172","subfleet":"C172"},
    "network":"OFFLINE","depIcao":"KSJC"})");
}

class AirlineFlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    airline.start();
    HttpSettings settings;
    // Short, so that a reply that never comes costs a test half a second.
    settings.request_timeout = std::chrono::milliseconds(500);
    settings.use_proxy = false;
    api = std::make_shared<ApiClient>(
        airline.base_url(), *HttpClient::create(settings),
        std::make_shared<FixedToken>(airline.issue_access_token_for("pilot")));
    store = *Store::open(dir.path() / "acars.db");
    FlightServiceDeps deps;
    deps.api = api;
    deps.log = [](const std::string&) {};
    service = std::make_shared<FlightOperations>(store, deps, std::nullopt);
    // The source reads current when it is called, not now, so tests set current before they start
    // the flight and before each sample they record.
    service->set_sim_source([this]() -> std::optional<SimSnapshot> {
      SimSnapshot s;
      s.state = current;
      s.aircraft = {"C172", "N1", "Cessna 172"};
      return s;
    });
  }
  // What waits in the outbox now, remembered by text (each row's text is unique).
  void note_queued(const std::string& pirep) {
    // Call this before a sender pass, a filing or a restart: rows delivered before they were noted
    // would be missing from the expected sets. Rows still waiting at the next call are added again
    // without effect, as these are sets.
    for (auto kind : {OutboxKind::Position, OutboxKind::Event}) {
      auto rows = store->outbox_batch(pirep, kind);
      for (const auto& r : *rows)
        (kind == OutboxKind::Position ? positions : events).insert(r.json);
    }
  }

  // Declared first and so destroyed last, after the service and the store that work on the
  // database in it.
  test::TempDir dir;
  std::shared_ptr<ApiClient> api;
  standin::StandinAirline airline;
  standin::StandinFlights flights{airline};
  std::shared_ptr<Store> store;
  std::shared_ptr<FlightOperations> service;
  SimState current;
  std::set<std::string> positions;
  std::set<std::string> events;
};

TEST_F(AirlineFlightTest, FaultsAlongTheWayLoseNothingAndSendNothingTwice) {
  const std::vector<SimState> samples = test::light_flight();
  current = samples.front();
  std::optional<Answer> started;
  service->start_flight(charter_request(), [&](Answer a) { started = std::move(a); });
  // The callback has to run before start_flight returns, as the answer is read here without
  // waiting.
  ASSERT_TRUE(started && started->ok) << json::dump(started->value);
  const std::string pirep = started->value["ctx"]["pirepId"].get<std::string>();

  auto& r = flights.routes();
  const std::size_t n = samples.size();
  for (std::size_t i = 1; i < n; ++i) {
    current = samples[i];
    service->record_sample(samples[i]);
    // The rest of the loop runs at every twentieth sample only. The faults at 40, 60, 80 and 100
    // are each queued just ahead of the sender pass that follows in the same round.
    if (i % 20 != 0) continue;
    // The server's faults, one stretch of the flight each.
    if (i == 40) r.reports.enqueue(Reply::json(503, R"({"error":"busy"})"));
    if (i == 60) r.reports.enqueue(Reply::close_connection());
    if (i == 80) r.reports.enqueue(Reply::empty(401));
    if (i == 100) r.reports.enqueue(Reply::never_answer());
    if (i == n / 3) flights.set_down(true);
    if (i == n / 2) flights.set_down(false);
    note_queued(pirep);
    (void)service->sender_pass();
  }
  // Filing while the server is down: kept, then completed by the sender.
  flights.set_down(true);
  // Picks up the rows recorded since the last round that noted them.
  note_queued(pirep);
  std::optional<Answer> filed;
  service->file_flight("ok", std::nullopt, [&](Answer a) { filed = std::move(a); });
  EXPECT_EQ(filed->value,
            "Your report is saved and will be filed automatically when Tarnel Airlines is "
            "reachable.");
  EXPECT_TRUE(service->sender_pass().failed);
  flights.set_down(false);
  // Each attempt at the completion takes one queued reply. The first three passes below fail on
  // one fault each; the fourth meets the 401, sends again, finds the queue empty and gets the
  // normal answer.
  r.complete.enqueue(Reply::json(502, R"({"error":"gateway"})"));
  r.complete.enqueue(Reply::never_answer());  // slower than the client's time-out
  r.complete.enqueue(Reply::close_connection());
  r.complete.enqueue(Reply::empty(401));  // the token refused once: sent again at once
  EXPECT_TRUE(service->sender_pass().failed);
  EXPECT_TRUE(service->sender_pass().failed);
  EXPECT_TRUE(service->sender_pass().failed);
  EXPECT_FALSE(service->sender_pass().failed);
  // Two tries while down, the four faults, the resend after the 401.
  EXPECT_EQ(r.complete.calls(), 7u);
  EXPECT_FALSE(service->flight_active());

  // Multisets keep repeats. If A, A, B arrived where A and B were expected, the sets would be
  // equal but the sizes 3 and 2 would differ, so both checks are needed.
  std::multiset<std::string> got_positions, got_events;
  for (const auto& p : flights.positions(pirep)) got_positions.insert(json::dump(p));
  for (const auto& e : flights.events(pirep)) got_events.insert(json::dump(e));
  EXPECT_EQ(got_positions.size(), positions.size());
  EXPECT_EQ(std::set<std::string>(got_positions.begin(), got_positions.end()), positions);
  // Events arrive either with the reports or in the completion, never both.
  auto completions = flights.completions(pirep);
  ASSERT_EQ(completions.size(), 1u);
  for (const auto& e : completions[0]["events"]) got_events.insert(json::dump(e));
  EXPECT_EQ(got_events.size(), events.size());
  EXPECT_EQ(std::set<std::string>(got_events.begin(), got_events.end()), events);
  // In order of the flight.
  std::string last;
  // The times are compared as text. The empty start sorts before any time, and the strict
  // comparison also refuses two positions with the same time.
  for (const auto& p : flights.positions(pirep)) {
    EXPECT_LT(last, p["at"].get<std::string>());
    last = p["at"].get<std::string>();
  }
  EXPECT_EQ(completions[0]["notes"], "ok");
  EXPECT_FALSE(completions[0]["inAt"].get<std::string>().empty());
  // Without this, a flight that reported nothing would pass the comparisons above with empty sets.
  EXPECT_GT(positions.size(), 10u);
}

// The database is closed and reopened at twenty points of the flight while the server goes down
// and up. The totals at the end must still match what the outbox held along the way.
TEST_F(AirlineFlightTest, RestartsAtRandomMomentsWithTheServerFlapping) {
  const std::vector<SimState> samples = test::light_flight();
  current = samples.front();
  std::optional<Answer> started;
  service->start_flight(charter_request(), [&](Answer a) { started = std::move(a); });
  ASSERT_TRUE(started && started->ok);
  const std::string pirep = started->value["ctx"]["pirepId"].get<std::string>();
  // A fixed seed, so each run draws from the same sequence and a failure can be repeated.
  std::mt19937 gen(20261216);
  std::set<std::size_t> restarts;
  // The set drops repeated draws, so the loop goes on until there are twenty different indexes. It
  // needs at least 21 samples to end.
  while (restarts.size() < 20)
    restarts.insert(std::uniform_int_distribution<std::size_t>(1, samples.size() - 1)(gen));
  auto reopen = [&] {
    FlightServiceDeps deps;
    deps.api = api;
    deps.log = [](const std::string&) {};
    // The service works on the store, so both are let go before the database is opened again.
    // Afterwards the service has a store of its own, and the fixture opens another on the same
    // file for note_queued.
    service.reset();
    store.reset();
    OpenedFlightService opened = open_flight_service(dir.path() / "acars.db", deps);
    ASSERT_TRUE(opened.service);
    service = std::static_pointer_cast<FlightOperations>(opened.service);
    store = *Store::open(dir.path() / "acars.db");
  };
  for (std::size_t i = 1; i < samples.size(); ++i) {
    current = samples[i];
    service->record_sample(samples[i]);
    // Down while i / 37 is odd: from sample 37 to 73, up from 74 to 110, down again from 111.
    if (i % 37 == 0) flights.set_down((i / 37) % 2 == 1);
    // The result of the pass is ignored, as it may well fail during an outage; what counts is that
    // the rows get through by the end.
    if (i % 10 == 0) {
      note_queued(pirep);
      (void)service->sender_pass();
    }
    if (restarts.contains(i)) {
      // Noted before the restart, so a row the restart loses still counts as expected and shows up
      // as missing.
      note_queued(pirep);
      reopen();
    }
  }
  flights.set_down(false);
  note_queued(pirep);
  std::optional<Answer> filed;
  service->file_flight(std::nullopt, std::nullopt, [&](Answer a) { filed = std::move(a); });
  // No sender pass follows, so the filing itself must bring the waiting rows through, or the
  // counts below fall short.
  ASSERT_TRUE(filed->ok) << json::dump(filed->value);
  EXPECT_FALSE(service->flight_active());

  std::multiset<std::string> got_positions, got_events;
  for (const auto& p : flights.positions(pirep)) got_positions.insert(json::dump(p));
  for (const auto& e : flights.events(pirep)) got_events.insert(json::dump(e));
  auto completions = flights.completions(pirep);
  ASSERT_EQ(completions.size(), 1u);
  // Events from the reports and from the completion share one multiset, so an event sent both ways
  // makes the count too high.
  for (const auto& e : completions[0]["events"]) got_events.insert(json::dump(e));
  EXPECT_EQ(got_positions.size(), positions.size());
  EXPECT_EQ(std::set<std::string>(got_positions.begin(), got_positions.end()), positions);
  EXPECT_EQ(got_events.size(), events.size());
  EXPECT_EQ(std::set<std::string>(got_events.begin(), got_events.end()), events);
  EXPECT_GT(positions.size(), 10u);
  EXPECT_GT(events.size(), 5u);
}

TEST_F(AirlineFlightTest, RestartWhileFilingOfflineFilesOnceLater) {
  const std::vector<SimState> samples = test::light_flight();
  current = samples.front();
  std::optional<Answer> started;
  service->start_flight(charter_request(), [&](Answer a) { started = std::move(a); });
  ASSERT_TRUE(started && started->ok);
  const std::string pirep = started->value["ctx"]["pirepId"].get<std::string>();
  // Down before the first recorded sample and with no sender pass in the loop, so one note_queued
  // after it finds the rows still waiting.
  flights.set_down(true);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    current = samples[i];
    service->record_sample(samples[i]);
  }
  note_queued(pirep);
  std::optional<Answer> filed;
  service->file_flight(std::nullopt, std::nullopt, [&](Answer a) { filed = std::move(a); });
  ASSERT_FALSE(filed->ok);

  // The program ends and starts again from what it stored.
  FlightServiceDeps deps;
  // A new client with the default settings in place of the fixture's short time-out, and a token
  // of its own.
  deps.api = std::make_shared<ApiClient>(
      airline.base_url(), *HttpClient::create(),
      std::make_shared<FixedToken>(airline.issue_access_token_for("pilot")));
  deps.log = [](const std::string&) {};
  service.reset();
  store.reset();
  OpenedFlightService reopened = open_flight_service(dir.path() / "acars.db", deps);
  ASSERT_TRUE(reopened.service);
  auto again = std::static_pointer_cast<FlightOperations>(reopened.service);
  ASSERT_TRUE(again->flight_active());
  // The filing mark has to come back from the database: it tells the reopened service that this
  // flight waits to be completed.
  again->inspect([](const std::optional<ActiveFlight>& f) { EXPECT_TRUE(f->filing); });
  flights.set_down(false);
  // One pass delivers the waiting reports and the completion. The next has no work, which must not
  // count as a failure.
  EXPECT_FALSE(again->sender_pass().failed);
  EXPECT_FALSE(again->flight_active());
  EXPECT_FALSE(again->sender_pass().failed);  // nothing left to send

  EXPECT_EQ(flights.completions(pirep).size(), 1u);
  std::set<std::string> got;
  for (const auto& p : flights.positions(pirep)) got.insert(json::dump(p));
  // A position taken twice would make the set smaller than the server's list.
  EXPECT_EQ(got.size(), flights.positions(pirep).size());
  EXPECT_EQ(got, positions);
}

}  // namespace
}  // namespace tarnel
