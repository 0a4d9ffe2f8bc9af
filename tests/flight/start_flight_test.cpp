// Starting a flight: the departure check, the body posted, the reply read,
// and two starts at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "flight/flight_operations.h"
#include "flight/flight_start.h"
#include "temp_dir.h"
#include "tracker/geo/geo.h"

namespace tarnel {
namespace {

// Answers requests from a queue (the last reply repeats); can hold the first
// request until released.
class QueuedApi final : public ApiClient {
 public:
  using ApiClient::send_request;
  ApiResponse send_request(const ApiRequest& request) const override {
    std::unique_lock lock(mu);
    // The request is stored and announced before the hold is checked, so wait_for() can see a
    // request whose caller is still blocked.
    requests.push_back(request);
    cv.notify_all();
    // Waiting gives up mu, which lets release() and wait_for() take it while a request is held.
    // With hold false the call passes straight through.
    cv.wait(lock, [&] { return !hold; });
    // At least one reply must be queued, since front() on an empty deque is undefined. With P-1
    // and P-2 queued, the first call takes P-1 and removes it; a second would get P-2, which then
    // stays.
    ApiResponse r = replies.front();
    if (replies.size() > 1) replies.pop_front();
    return r;
  }
  // Runs done on the caller's thread before it returns, so no answer is still on its way once this
  // call ends.
  void send_request(ApiRequest request, std::function<void(ApiResponse)> done) override {
    done(send_request(request));
  }
  // Blocks with no time limit until n requests have been recorded, whether or not they have been
  // answered.
  void wait_for(std::size_t n) const {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return requests.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  // Mutable, like the members below it, because send_request() is const but has to lock, record
  // and take replies.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  mutable std::vector<ApiRequest> requests;
  mutable std::deque<ApiResponse> replies;
  bool hold = false;
};

ApiResponse ok_reply(const std::string& body) {
  return {json::parse(body), std::nullopt, 201};
}

// The id goes through json::dump, so it is quoted and escaped whatever it holds. The "extra" key
// checks that an unknown field does not spoil the reply.
std::string started_json(const std::string& pirep) {
  return R"({"pirepId":)" + json::dump(json::Value(pirep)) +
         R"(,"callsign":"TRN42","flightNumber":"TN42","depIcao":"ZBBB","arrIcao":"ZYYY",)"
         R"("hoppieStation":"TRN","reportIntervalSec":30,"extra":1})";
}

// The aircraft id is 2^53 + 1, which a double would round to 9007199254740992, so it shows whether
// ids stay whole integers. The blank gate, the lower-case airport and the null or false fields
// each test how the input is tidied.
json::Value request_json() {
  return json::parse(R"({"bidId":null,"charter":null,"aircraft":{"id":9007199254740993,
    "registration":"B-1234","icaoType":"A320","subfleet":"A320"},"network":"VATSIM",
    "gate":"   ","depIcao":"zbbb","cruiseLevel":350,"private":false})");
}

class StartFlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = *Store::open(dir.path() / "acars.db");
    FlightServiceDeps deps;
    deps.api = api;
    service = std::make_shared<FlightOperations>(store, deps, std::nullopt);
    service->set_sim_source([this]() -> std::optional<SimSnapshot> {
      std::lock_guard lock(snap_mu);
      return snapshot;
    });
    // The aircraft stands on the ground at the airport's own coordinates, so the departure check
    // passes unless a test changes the snapshot.
    const geo::Airport* a = geo::find_airport("ZBBB");
    SimSnapshot s;
    s.state.lat = a->lat;
    s.state.lon = a->lon;
    s.state.at_ms = 1'700'000'000'000;
    s.state.on_ground = true;
    s.aircraft = {"A320", "B-1234", ""};
    snapshot = s;
  }
  // Reads the answer as soon as start_flight() returns, so it works only while the answer arrives
  // within that call. A held request would block here for good.
  Answer start(const json::Value& req = request_json()) {
    std::optional<Answer> out;
    service->start_flight(req, [&](Answer a) { out = std::move(a); });
    return *out;
  }

  // Declared first and so destroyed last, after the store and service pointers that use the
  // database inside it.
  test::TempDir dir;
  std::shared_ptr<Store> store;
  std::shared_ptr<QueuedApi> api = std::make_shared<QueuedApi>();
  std::shared_ptr<FlightOperations> service;
  std::mutex snap_mu;
  std::optional<SimSnapshot> snapshot;
};

TEST_F(StartFlightTest, StartsStoresAndPostsTheBodyInItsOrder) {
  // The slash and the blank in the id must reach the saved flight unchanged.
  api->replies.push_back(ok_reply(started_json("P/1 x")));
  const Answer a = start();
  ASSERT_TRUE(a.ok) << json::dump(a.value);
  ASSERT_EQ(api->requests.size(), 1u);
  EXPECT_EQ(api->requests[0].path, "/flights");
  // Comparing the dumped text checks key order as well as values. The null bidId and charter, the
  // blank gate and the false private flag are left out rather than sent as null or false.
  EXPECT_EQ(json::dump(*api->requests[0].body),
            R"({"aircraftId":9007199254740993,"simulator":"XPLANE","simAircraft":"A320",)"
            R"("clientVersion":")" +
                std::string(kProgramVersion) + R"(","network":"VATSIM"})");
  auto saved = load_active_flight(*store);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ctx.pirep_id, "P/1 x");
  EXPECT_EQ(saved->ctx.dep_icao, "ZBBB");
  // Cruise level 350 is in hundreds of feet: 350 * 100 = 35000.
  EXPECT_EQ(saved->tracker.target_alt_ft, 35000.0);
  EXPECT_FALSE(saved->ctx.dep_gate);
  EXPECT_EQ(service->wakes(), 1u);
  // Another start now finds the flight and asks nothing of the server.
  EXPECT_EQ(start().value, "A flight is already in progress.");
  EXPECT_EQ(api->requests.size(), 1u);
}

TEST_F(StartFlightTest, TwoStartsAtOnceMakeOneFlight) {
  api->replies.push_back(ok_reply(started_json("P-1")));
  // Never used when all goes well. If the second start did post, it would get its own id and the
  // checks below would tell the two flights apart.
  api->replies.push_back(ok_reply(started_json("P-2")));
  api->hold = true;
  std::optional<Answer> first, second;
  std::thread t1([&] { service->start_flight(request_json(), [&](Answer a) { first = a; }); });
  // Makes sure the first start has already posted before the second thread exists, which fixes
  // which of the two wins.
  api->wait_for(1);
  std::thread t2([&] { service->start_flight(request_json(), [&](Answer a) { second = a; }); });
  // Gives the second start time to run into the held one. If it comes later still, it finds the
  // finished flight and gets the same refusal, so a slow machine does not fail the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  api->release();
  t1.join();
  t2.join();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->ok);
  EXPECT_FALSE(second->ok);
  EXPECT_EQ(second->value, "A flight is already in progress.");
  EXPECT_EQ(api->requests.size(), 1u);
  EXPECT_EQ(load_active_flight(*store)->ctx.pirep_id, "P-1");
}

TEST_F(StartFlightTest, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> reply;  // none: no simulator
    std::string sentence;
    // 0 means the refusal comes before anything is posted, 1 that it comes from reading the reply.
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"no simulator", std::nullopt, "Connect your simulator to start.", 0},
      {"empty id", started_json(""), "Unexpected response from Tarnel Airlines.", 1},
      {"dot id", started_json("."), "Unexpected response from Tarnel Airlines.", 1},
      {"dot-dot id", started_json(".."), "Unexpected response from Tarnel Airlines.", 1},
      {"no station",
       R"({"pirepId":"P","callsign":"C","flightNumber":"F","depIcao":"ZBBB","arrIcao":"ZYYY",)"
       R"("reportIntervalSec":30})",
       "Unexpected response from Tarnel Airlines.", 1},
  };
  const auto at_zbbb = snapshot;
  // The cases share one service and store, so a flight left behind by one would turn the next
  // refusal into "already in progress".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api->requests.clear();
    // The "{}" reply only keeps the queue from being empty; the case without a simulator must not
    // fetch it.
    api->replies = {c.reply ? ok_reply(*c.reply) : ok_reply("{}")};
    snapshot = c.reply ? at_zbbb : std::nullopt;
    const Answer a = start();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.sentence);
    EXPECT_EQ(api->requests.size(), c.requests);
    EXPECT_FALSE(service->flight_active());
    EXPECT_FALSE(load_active_flight(*store));
  }
}

TEST(FlightStartBodyTest, GateAircraftTextAndCharter) {
  EXPECT_EQ(clean_gate(std::string("  A 12  ")), "A 12");
  // A gate is cut to 12 characters. The next check shows that the ideographic space U+3000 counts
  // as blank too, so that text gives no gate at all.
  EXPECT_EQ(clean_gate(std::string(20, 'G')), std::string(12, 'G'));
  EXPECT_FALSE(clean_gate(std::string("\u3000 ")));
  EXPECT_EQ(sim_aircraft_text({"A320", "", ""}), "A320");
  EXPECT_EQ(sim_aircraft_text({"", "", ""}), "Unknown");
  EXPECT_EQ(sim_aircraft_text({"B738", "", std::string(200, 'x')}).size(), 120u);
  // Fills every optional field, so the dump shows the full key order, including the keys the first
  // test expects to be absent. Of the aircraft only the id is sent, and depIcao appears only
  // inside the charter.
  StartRequest req = read_start_request(json::parse(
      R"({"bidId":7,"charter":{"depIcao":"ZBBB","arrIcao":"ZYYY"},"ofpId":"o","aircraft":{"id":1,
      "registration":"r","icaoType":"t","subfleet":"s"},"network":"OFFLINE","depIcao":"ZBBB",
      "gate":"B2","private":true})"));
  EXPECT_EQ(json::dump(flight_start_body(req, Simulator::Msfs, "t")),
            R"({"bidId":7,"charter":{"depIcao":"ZBBB","arrIcao":"ZYYY"},"ofpId":"o",)"
            R"("aircraftId":1,"simulator":"MSFS","simAircraft":"t","clientVersion":")" +
                std::string(kProgramVersion) +
                R"(","network":"OFFLINE","gate":"B2","private":true})");
}

}  // namespace
}  // namespace tarnel
