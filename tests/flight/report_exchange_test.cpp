// Report exchanges, the sender's passes, filing, completion and cancellation
// against a scripted server on a real store.
#include "flight/report_exchange.h"

#include <gtest/gtest.h>

#include "flight/flight_operations.h"
#include "flight_fixture.h"
#include "handler_api.h"
#include "temp_dir.h"
#include "tracker/tracker_json.h"

namespace tarnel {
namespace {

using test::reply;

// The smallest accepted reply to a report: the flight goes on and nothing is sent up.
constexpr const char* kAck = R"({"ok":true,"state":"IN_PROGRESS","uplinks":[]})";
constexpr const char* kFiled =
    R"({"pirepId":"P 1/2","state":"ACCEPTED","score":97,"url":"https://x/p"})";

// All four marks share one time and one fuel figure; only the in mark is placed at the coordinates
// of ZYYY. The default id holds a space and a slash so that the request paths show how it is
// encoded.
ActiveFlight on_block(const std::string& pirep = "P 1/2") {
  ActiveFlight f = test::new_flight(pirep);
  const geo::Airport* arr = geo::find_airport("ZYYY");
  Mark m;
  m.at_ms = test::kStartMs;
  m.fuel_kg = 1234.5;
  m.weight_kg = 60000;
  f.tracker.oooi.out = m;
  f.tracker.oooi.off = m;
  f.tracker.oooi.on = m;
  m.lat = arr->lat;
  m.lon = arr->lon;
  f.tracker.oooi.in = m;
  return f;
}

// Each row gets its own message and millisecond, so tests can tell which rows were sent and in
// what order.
std::string event_row(int i) {
  FlightEvent e;
  e.at = ms_to_rfc3339(test::kStartMs + i);
  e.code = EventCode::Paused;
  e.message = "e" + std::to_string(i);
  return write_flight_event(e);
}

class ExchangeTest : public ::testing::Test {
 protected:
  // Each call opens the same database file again and replaces the service, while api and its
  // recorded requests carry on. Tests that call this in a loop must clear the old rows or requests
  // themselves if they count them.
  std::shared_ptr<FlightOperations> make(std::optional<ActiveFlight> flight) {
    store = *Store::open(dir.path() / "acars.db");
    if (flight) save_active_flight(*store, *flight);
    FlightServiceDeps deps;
    deps.api = api;
    deps.log = [this](const std::string& line) { logged.push_back(line); };
    service = std::make_shared<FlightOperations>(store, deps, std::move(flight));
    return service;
  }
  // The rows must carry the id of the active flight to be sent, so the default matches that of
  // on_block.
  void queue(int events, int positions = 0, const std::string& pirep = "P 1/2") {
    for (int i = 0; i < events; ++i)
      ASSERT_TRUE(store->outbox_push(pirep, OutboxKind::Event, event_row(i)).ok());
    for (int i = 0; i < positions; ++i)
      ASSERT_TRUE(store
                      ->outbox_push(pirep, OutboxKind::Position,
                                    R"({"at":"x","lat":1,"lon":2,"altitudeFt":3,"agl":0,)"
                                    R"("headingDeg":0,"groundSpeedKt":0,"iasKt":0,)"
                                    R"("verticalFpm":0,"fuelKg":0,"phase":"TAXI_OUT"})")
                      .ok());
  }
  std::int64_t waiting(const std::string& pirep = "P 1/2") { return *store->outbox_count(pirep); }
  // The flight is copied out inside inspect, so the result can be used afterwards. Call it only
  // while a flight is active, because the empty case is not handled.
  ActiveFlight held() {
    std::optional<ActiveFlight> out;
    service->inspect([&](const std::optional<ActiveFlight>& f) { out = f; });
    return *out;
  }
  // This relies on the command answering before it returns; a later answer would find out empty
  // and write to a variable that is gone.
  Answer run(const std::function<void(Responder)>& command) {
    std::optional<Answer> out;
    command([&](Answer a) { out = std::move(a); });
    return *out;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : api->taken()) out.push_back(r.path);
    return out;
  }

  // Members are destroyed in reverse order, so the directory outlives the service and the store
  // that use it.
  test::TempDir dir;
  std::shared_ptr<Store> store;
  std::shared_ptr<test::HandlerApi> api = std::make_shared<test::HandlerApi>();
  std::shared_ptr<FlightOperations> service;
  std::vector<std::string> logged;
};

TEST_F(ExchangeTest, BatchesDrainInOrderAndUplinksAreTakenOnce) {
  ActiveFlight f = on_block();
  // A request carries at most 50 acknowledgements and 200 events, so 60 and 201 each force a
  // second batch.
  for (int i = 0; i < 60; ++i) f.pending_acks.push_back("a" + std::to_string(i));
  make(f);
  queue(201);
  ASSERT_TRUE(store->outbox_push("P 1/2", OutboxKind::Position, "not json").ok());
  // Both replies carry u1 twice, once as an object and once as an array, so the id is seen four
  // times but may be kept and acknowledged only once.
  api->handler = [](const ApiRequest&) {
    return reply(200, R"({"ok":true,"state":"IN_PROGRESS","uplinks":[
      {"id":"u1","kind":"TELEX","from":"OPS","body":"hi","at":"t"},
      ["u1","GATE","OPS","again","t"]]})");
  };
  auto first = service->send_reports();
  ASSERT_TRUE(first.ok());
  // True means that rows are still waiting and another call is needed; false means that the queue
  // is drained.
  EXPECT_TRUE(*first);
  auto second = service->send_reports();
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  const auto sent = api->taken();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/flights/P+1%2F2/reports");
  EXPECT_EQ((*sent[0].body)["positions"].size(), 0u);  // the unreadable row is left out
  EXPECT_EQ((*sent[0].body)["events"].size(), 200u);
  EXPECT_EQ((*sent[0].body)["events"][0]["message"], "e0");
  EXPECT_EQ((*sent[0].body)["ackUplinks"].size(), 50u);
  EXPECT_EQ((*sent[1].body)["events"][0]["message"], "e200");
  // The 10 acknowledgements left over and the new uplink's, each once.
  EXPECT_EQ((*sent[1].body)["ackUplinks"].size(), 11u);
  // The unreadable position row is gone too, so it cannot block the queue or be logged again.
  EXPECT_EQ(waiting(), 0);
  ActiveFlight after = held();
  ASSERT_EQ(after.inbox.size(), 1u);
  EXPECT_EQ(after.inbox[0].body, "hi");
  EXPECT_TRUE(after.pending_acks.empty());
  EXPECT_TRUE(after.last_report_ok_ms);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("position"), std::string::npos);
}

TEST_F(ExchangeTest, RefusedBatchesByStatus) {
  struct Case {
    int status;
    bool rows_kept;
    bool flight_kept;
  };
  // A 503 or 401 keeps everything for another try. A 400 or 422 drops the batch but keeps the
  // flight, since the same rows would be refused again. A 409 or 404 ends the flight together with
  // its rows.
  for (const Case c : {Case{503, true, true}, Case{401, true, true}, Case{422, false, true},
                       Case{400, false, true}, Case{409, false, false}, Case{404, false, false}}) {
    SCOPED_TRACE(c.status);
    logged.clear();
    make(on_block());
    (void)store->outbox_clear("P 1/2");
    queue(3, 2);
    auto seqs = [&](OutboxKind kind) {
      std::string out;
      auto rows = store->outbox_batch("P 1/2", kind);
      for (const auto& row : *rows) {
        if (!out.empty()) out += ',';
        out += std::to_string(row.seq);
      }
      return out;
    };
    // The row numbers are read before sending, because refused rows are no longer in the outbox
    // afterwards.
    const std::string positions = "position rows " + seqs(OutboxKind::Position);
    const std::string events = "event rows " + seqs(OutboxKind::Event);
    api->handler = [&](const ApiRequest&) { return reply(c.status, ""); };
    auto r = service->send_reports();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(waiting() == 5, c.rows_kept);
    EXPECT_EQ(service->flight_active(), c.flight_kept);
    if (c.status == 400 || c.status == 422) {
      // Which rows went, and why.
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_NE(logged[0].find("status " + std::to_string(c.status)), std::string::npos);
      EXPECT_NE(logged[0].find(positions), std::string::npos) << logged[0];
      EXPECT_NE(logged[0].find(events), std::string::npos) << logged[0];
    }
  }
}

TEST(BackoffTest, DoublesUpToSixtyFourSeconds) {
  using std::chrono::milliseconds;
  // The delay is 2 to the power of the failure count, in seconds, times the factor: 2 s x 0.5 = 1
  // s for the first failure.
  EXPECT_EQ(backoff_delay(1, 0.5), milliseconds(1000));
  EXPECT_EQ(backoff_delay(1, 0.999), milliseconds(1998));
  EXPECT_EQ(backoff_delay(3, 0.5), milliseconds(4000));
  EXPECT_EQ(backoff_delay(6, 0.999), milliseconds(63936));
  // The exponent stops at 6, so even the largest count gives 64 s x 0.5 = 32 s and does not
  // overflow.
  EXPECT_EQ(backoff_delay(4294967295u, 0.5), milliseconds(32000));
}

TEST_F(ExchangeTest, OfflineFilingIsCompletedLaterAfterTheQueuedReports) {
  make(on_block());
  queue(250, 3);
  bool down = true;
  api->handler = [&](const ApiRequest& r) {
    if (down) return test::unreachable();
    if (r.path.ends_with("/complete")) return reply(200, kFiled);
    return reply(200, kAck);
  };
  // The blanks around the note and the delay code check that both are trimmed before they are
  // stored.
  Answer a = run([&](Responder d) { service->file_flight(" late ", " 05 ", d); });
  // The answer is not ok even though the filing is saved, because the server has not accepted it
  // yet.
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "Your report is saved and will be filed automatically when Tarnel Airlines is "
            "reachable.");
  ASSERT_TRUE(held().filing);
  EXPECT_EQ(held().filing->delay_code, "05");
  EXPECT_EQ(held().filing->notes, "late");
  EXPECT_EQ(waiting(), 253);
  // Still down: the pass fails and keeps everything.
  EXPECT_TRUE(service->sender_pass().failed);
  EXPECT_TRUE(held().last_error);
  // Requests from the failed attempts are dropped, so the paths below show the recovery alone.
  api->requests.clear();
  down = false;
  EXPECT_FALSE(service->sender_pass().failed);
  // One pass does it all, and the order matters: 253 rows need two report batches, and the
  // completion goes out only when the queue is empty.
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"/flights/P+1%2F2/reports", "/flights/P+1%2F2/reports",
                                      "/flights/P+1%2F2/complete"}));
  const auto sent = api->taken();
  EXPECT_EQ((*sent[0].body)["events"].size(), 200u);
  EXPECT_EQ((*sent[0].body)["positions"].size(), 3u);
  EXPECT_EQ((*sent[1].body)["events"].size(), 50u);
  // The events went with the reports, so the completion does not repeat them.
  EXPECT_EQ((*sent[2].body)["events"].size(), 0u);
  // The out fuel of 1234.5 kg is rounded to a whole number.
  EXPECT_EQ((*sent[2].body)["fuelOutKg"], 1235);
  EXPECT_FALSE(service->flight_active());
  EXPECT_EQ(waiting(), 0);
}

TEST_F(ExchangeTest, FilingOnlineAnswersTheResult) {
  make(on_block());
  queue(2);
  api->handler = [&](const ApiRequest& r) {
    return r.path.ends_with("/complete") ? reply(201, kFiled) : reply(200, kAck);
  };
  Answer a = run([&](Responder d) { service->file_flight(std::nullopt, std::nullopt, d); });
  ASSERT_TRUE(a.ok) << json::dump(a.value);
  // The text is compared whole, so the server's result must be passed on with its keys in the same
  // order.
  EXPECT_EQ(json::dump(a.value), std::string(R"({"result":)") + kFiled + R"(,"callsign":"TRN42"})");
  EXPECT_EQ(paths().back(), "/flights/P+1%2F2/complete");
  EXPECT_FALSE(service->flight_active());
}

// The status decides what is kept. Any 2xx here ends the flight even if its body cannot be used,
// 503 and 429 keep the filing for the sender to retry, and 422 drops the filing but keeps the
// flight so that it can be filed again.
TEST_F(ExchangeTest, CompletionOutcomes) {
  struct Case {
    std::string name;
    ApiResponse answer;
    std::string sentence;  // empty: success
    bool flight_kept;
    bool filing_kept;
  };
  const std::vector<Case> cases = {
      {"2xx unreadable is still filed",
       {std::nullopt, RequestError::message(kUnexpectedResponseSentence, 200), 200},
       "Your report was filed, but the reply from Tarnel Airlines could not be read.",
       false,
       false},
      {"2xx without score is still filed",
       reply(200, R"({"pirepId":"P","state":"PENDING","url":"u"})"),
       "Your report was filed, but the reply from Tarnel Airlines could not be read.", false,
       false},
      {"503 keeps the filing", reply(503, ""),
       "Your report is saved and will be filed automatically when Tarnel Airlines is "
       "reachable.",
       true, true},
      {"429 keeps the filing", reply(429, ""),
       "Your report is saved and will be filed automatically when Tarnel Airlines is "
       "reachable.",
       true, true},
      {"422 clears it", reply(422, ""), api_error_message(422), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(on_block());
    api->handler = [&](const ApiRequest& r) {
      // Reports are accepted in each case, so only the answer to the completion differs.
      return r.path.ends_with("/complete") ? c.answer : reply(200, kAck);
    };
    Answer a = run([&](Responder d) { service->file_flight(std::nullopt, std::nullopt, d); });
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.sentence);
    EXPECT_EQ(service->flight_active(), c.flight_kept);
    if (c.flight_kept) {
      EXPECT_EQ(held().filing.has_value(), c.filing_kept);
      // An error is stored just when the filing was dropped; a filing that waits for a retry
      // leaves none.
      EXPECT_EQ(held().last_error.has_value(), !c.filing_kept);
    }
  }
}

TEST_F(ExchangeTest, FilingRefusals) {
  ActiveFlight f = on_block();
  f.tracker.oooi.in.reset();
  make(f);
  api->handler = [](const ApiRequest&) { return reply(200, kAck); };
  EXPECT_EQ(run([&](Responder d) { service->file_flight(std::nullopt, std::nullopt, d); }).value,
            "The flight is not on block yet. File it after you set the parking brake and shut "
            "down the engines.");
  make(on_block());
  // A code needs exactly two digits, so wrong lengths and letters are turned away.
  for (const char* code : {"5", "5A", "05a", "123", "AB"}) {
    EXPECT_EQ(run([&](Responder d) { service->file_flight(std::nullopt, code, d); }).value,
              "Choose a delay code from the list.")
        << code;
  }
  // A refused command must leave no half-made filing behind, or the sender would pick it up.
  EXPECT_FALSE(held().filing);
  make(std::nullopt);
  EXPECT_EQ(run([&](Responder d) { service->file_flight(std::nullopt, std::nullopt, d); }).value,
            "There is no active flight to file.");
}

TEST_F(ExchangeTest, CancelOutcomes) {
  struct Case {
    ApiResponse answer;
    bool ok;
    bool flight_kept;
  };
  // A 404 or 409 counts as cancelled, so the flight is dropped as after a 200. A 200 whose body
  // cannot be read keeps the flight, the opposite of what a completion does.
  const std::vector<Case> cases = {
      {reply(200, "{}"), true, false},
      {reply(404, ""), true, false},
      {reply(409, ""), true, false},
      {reply(500, ""), false, true},
      {{std::nullopt, RequestError::message(kUnexpectedResponseSentence, 200), 200}, false, true},
  };
  for (const auto& c : cases) {
    make(on_block());
    // The recorded requests outlive each make, so they are cleared for the path check to see
    // exactly one.
    api->requests.clear();
    api->handler = [&](const ApiRequest&) { return c.answer; };
    Answer a = run([&](Responder d) { service->cancel_flight(d); });
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(service->flight_active(), c.flight_kept);
    EXPECT_EQ(paths(), std::vector<std::string>{"/flights/P+1%2F2/cancel"});
  }
  make(std::nullopt);
  api->requests.clear();
  // Cancelling with no active flight succeeds without asking the server.
  EXPECT_TRUE(run([&](Responder d) { service->cancel_flight(d); }).ok);
  EXPECT_TRUE(api->taken().empty());
}

}  // namespace
}  // namespace tarnel
