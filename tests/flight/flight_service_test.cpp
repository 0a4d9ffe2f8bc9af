// The flight service on a real store: per-sample bookkeeping, the link
// events, ending a flight, crew presence and the traffic feed's access.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "flight/flight_operations.h"
#include "flight/position.h"
#include "flight_fixture.h"
#include "temp_dir.h"
#include "tracker/tracker_json.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

// Answers every request with the scripted reply and records the requests.
class ScriptedApi final : public ApiClient {
 public:
  using ApiClient::send_request;
  // The lock covers the recorded list when several threads send. This override is const, so the
  // mutex and the list have to be mutable.
  ApiResponse send_request(const ApiRequest& request) const override {
    std::lock_guard lock(mu);
    requests.push_back(request);
    return reply;
  }
  // Calls `done` before returning, on the caller's own thread, so tests can check the effect of an
  // answer without waiting for it.
  void send_request(ApiRequest request, std::function<void(ApiResponse)> done) override {
    done(send_request(request));
  }
  mutable std::mutex mu;
  mutable std::vector<ApiRequest> requests;
  ApiResponse reply;
};

// Each test makes its service over a real database in a temporary folder. The listeners append
// what they are given to `views` and `banners`, so the sizes of these count notifications and show
// whether a call published anything.
class FlightServiceTest : public ::testing::Test {
 protected:
  // The listeners are set after construction, so whatever the constructor might publish is not
  // recorded. They capture `this`, so the service must not call them once the fixture is gone.
  std::shared_ptr<FlightOperations> make(std::optional<ActiveFlight> flight) {
    store = *Store::open(dir.path() / "acars.db");
    FlightServiceDeps deps;
    deps.api = api;
    auto service = std::make_shared<FlightOperations>(store, deps, std::move(flight));
    service->set_flight_listener(std::make_shared<const FlightListener>(
        [this](std::optional<FlightView> v) { views.push_back(std::move(v)); }));
    service->set_crew_listener(std::make_shared<const CrewBannerListener>(
        [this](std::optional<CrewBanner> b) { banners.push_back(std::move(b)); }));
    return service;
  }
  std::size_t positions(const std::string& pirep = "P-1") {
    return store->outbox_batch(pirep, OutboxKind::Position)->size();
  }
  // Copies the flight out through inspect(), so later samples do not change the result. A flight
  // must be held, because the optional is dereferenced unchecked.
  ActiveFlight held(FlightOperations& s) {
    std::optional<ActiveFlight> out;
    s.inspect([&](const std::optional<ActiveFlight>& f) { out = f; });
    return *out;
  }

  // Declared before the store so that it is destroyed after it: the fixture lets go of the
  // database before its folder goes.
  test::TempDir dir;
  std::shared_ptr<Store> store;
  std::shared_ptr<ScriptedApi> api = std::make_shared<ScriptedApi>();
  std::vector<std::optional<FlightView>> views;
  std::vector<std::optional<CrewBanner>> banners;
};

// A sample standing at ZBBB. `t` is in seconds from kStartMs while `at_ms` is wall time, so an
// hour before the start gives t = -3600.
SimState parked(std::int64_t at_ms) {
  const geo::Airport* a = geo::find_airport("ZBBB");
  SimState s;
  s.t = static_cast<double>(at_ms - test::kStartMs) / 1000.0;
  s.at_ms = at_ms;
  s.lat = a->lat;
  s.lon = a->lon;
  s.on_ground = true;
  s.parking_brake = true;
  s.engine_count = 2;
  s.fuel_kg = 5000;
  s.weight_kg = 60000;
  s.sim_rate = 1;
  s.doors_open = false;
  return s;
}

// The two calls give one view in all, an empty one: a sample without a flight stays silent, while
// an explicit notify still reports that none is held.
TEST_F(FlightServiceTest, NoFlightRecordsNothing) {
  auto service = make(std::nullopt);
  service->record_sample(parked(test::kStartMs));
  service->notify_flight();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_FALSE(views[0].has_value());
  EXPECT_EQ(store->kv_get("active_flight"), std::nullopt);
}

// Two intervals run side by side, 5 s for saves (each with a view) and 30 s for positions on the
// ground, and both are probed one millisecond early and then on time. The first sample starts
// both.
TEST_F(FlightServiceTest, PositionAndSaveIntervals) {
  auto service = make(test::new_flight());
  const std::int64_t t0 = test::kStartMs;
  service->record_sample(parked(t0));  // the first sample queues a position at once
  EXPECT_EQ(positions(), 1u);
  EXPECT_TRUE(store->kv_get("active_flight"));
  EXPECT_EQ(views.size(), 1u);
  // The view already counts the position that the same sample queued, so it has to be built after
  // the outbox row is written.
  EXPECT_EQ(views.back()->queued, 1);
  service->record_sample(parked(t0 + 4999));
  EXPECT_EQ(views.size(), 1u);  // no save before 5 s
  service->record_sample(parked(t0 + 5000));
  EXPECT_EQ(views.size(), 2u);
  service->record_sample(parked(t0 + 29999));
  EXPECT_EQ(positions(), 1u);  // 30 s on the ground
  service->record_sample(parked(t0 + 30000));
  EXPECT_EQ(positions(), 2u);
  EXPECT_GE(service->wakes(), 2u);

  // Paused: no position even when due; the saves go on.
  SimState p = parked(t0 + 90000);
  // This sample comes 60 s after the last position, twice the interval, so the pause alone holds
  // the position back.
  p.paused = true;
  service->record_sample(p);
  EXPECT_EQ(positions(), 2u);
  EXPECT_EQ(held(*service).last_sample, p);
  EXPECT_EQ(read_active_flight(*store->kv_get("active_flight")).last_persist_ms, t0 + 90000);
}

// After the step back, now minus last is -3600000 ms, which a plain comparison with the interval
// would treat as not yet due until the clock caught up.
TEST_F(FlightServiceTest, ClockSetBackCountsAsElapsed) {
  auto service = make(test::new_flight());
  const std::int64_t t0 = test::kStartMs;
  service->record_sample(parked(t0));
  const std::size_t saves = views.size();
  // The wall clock goes back an hour: positions and saves do not stop for an hour.
  service->record_sample(parked(t0 - 3600000));
  EXPECT_EQ(positions(), 2u);
  EXPECT_EQ(views.size(), saves + 1);
  // One second after the new mark is under both limits. Had the old mark been kept, the difference
  // would still be negative and this sample would be recorded as well.
  service->record_sample(parked(t0 - 3600000 + 1000));
  EXPECT_EQ(positions(), 2u);  // and then the intervals count from the new time
  EXPECT_EQ(views.size(), saves + 1);
}

TEST_F(FlightServiceTest, NothingRecordedWhileFiling) {
  ActiveFlight f = test::new_flight();
  // An empty completion is enough: it is the presence of `filing` that stops samples, even from
  // becoming last_sample.
  f.filing = CompleteFlight{};
  auto service = make(f);
  service->record_sample(parked(test::kStartMs));
  EXPECT_EQ(positions(), 0u);
  EXPECT_EQ(held(*service).last_sample, std::nullopt);
  // The link events still reach a flight being filed.
  service->log_sim_link(true, "X-Plane");
  const auto events = *store->outbox_batch("P-1", OutboxKind::Event);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(read_flight_event(json::parse(events[0].json)).message, "Connected to X-Plane");
  EXPECT_EQ(read_active_flight(*store->kv_get("active_flight")).tracker.log.size(), 1u);
}

// At one sample a second a short take-off roll may show in few samples or none. The codes are
// searched for one by one, so the test proves that each was logged, not their order.
TEST_F(FlightServiceTest, LightAircraftAtOneSampleASecondIsTrackedToTheGate) {
  struct Case {
    const char* name;
    test::LightFlightOptions options;
  };
  const Case cases[] = {
      {"lifts off within a second above 40 kt", {45.0, 5.0, 0}},
      {"a gap in the samples during the roll", {55.0, 4.0, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder and store, since both use the PIREP id P-L and their outbox
    // rows would otherwise add up.
    test::TempDir case_dir;
    auto case_store = *Store::open(case_dir.path() / "acars.db");
    ActiveFlight f = test::new_flight("P-L", "KSJC", "KOAK");
    f.tracker = make_tracker("KSJC", "KOAK", std::nullopt, 35);
    auto service = std::make_shared<FlightOperations>(case_store, FlightServiceDeps{}, f);
    for (const auto& s : test::light_flight(c.options)) service->record_sample(s);
    std::optional<ActiveFlight> end;
    service->inspect([&](const std::optional<ActiveFlight>& a) { end = a; });
    std::vector<std::string> codes;
    for (const auto& e : end->tracker.log) codes.push_back(std::string(event_code_name(e.code)));
    const std::string all = ::testing::PrintToString(codes);
    for (const char* code : {"OUT", "TAKEOFF_ROLL", "OFF", "TOUCHDOWN", "ON", "IN"})
      EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code << " " << all;
    // Neither the quick lift-off nor the missing samples may be read as a roll that was broken
    // off.
    EXPECT_EQ(std::find(codes.begin(), codes.end(), "REJECTED_TAKEOFF"), codes.end()) << all;
    EXPECT_TRUE(end->tracker.landing) << all;
    EXPECT_TRUE(end->tracker.oooi.off && end->tracker.oooi.on);
    // Every logged event went to the outbox too.
    EXPECT_EQ(case_store->outbox_batch("P-L", OutboxKind::Event)->size(),
              std::min<std::size_t>(end->tracker.log.size(), 200));
  }
}

// Guards against a sample that is being recorded while the flight ends and writes its copy or its
// rows back after they were deleted.
TEST_F(FlightServiceTest, EndFlightForgetsTheHeldFlightForGood) {
  auto service = make(test::new_flight());
  service->record_sample(parked(test::kStartMs));
  // Samples keep coming while the flight ends, from the hub's thread.
  std::atomic<bool> stop = false;
  std::thread hub([&] {
    // Steps of 5000 ms make each sample due for a save, and every sixth due for a position (6 x 5
    // s = 30 s), so the hub thread keeps writing.
    for (std::int64_t i = 1; !stop; ++i) service->record_sample(parked(test::kStartMs + i * 5000));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  service->end_flight("P-1");
  // Set after end_flight() has returned, so that samples can still arrive once the flight is gone.
  // The checks wait for the join, because the listener appends to `views` from the hub thread too.
  stop = true;
  hub.join();
  EXPECT_FALSE(service->flight_active());
  EXPECT_EQ(store->kv_get("active_flight"), std::nullopt);
  EXPECT_EQ(*store->outbox_count("P-1"), 0);
  EXPECT_FALSE(views.back().has_value());
  EXPECT_FALSE(load_active_flight(*store));
}

// Ending is keyed by PIREP id: the rows of P-1 go, while P-2 keeps its held flight, its stored
// copy and the one position its first sample queued.
TEST_F(FlightServiceTest, EndFlightOfAnotherPirepKeepsTheHeldFlightAndItsCopy) {
  auto service = make(test::new_flight("P-2"));
  service->record_sample(parked(test::kStartMs));
  ASSERT_TRUE(store->outbox_push("P-1", OutboxKind::Event, "{}"));
  service->end_flight("P-1");
  EXPECT_TRUE(service->flight_active());
  EXPECT_EQ(*store->outbox_count("P-1"), 0);
  EXPECT_EQ(*store->outbox_count("P-2"), 1);
  ASSERT_TRUE(load_active_flight(*store));
  EXPECT_EQ(load_active_flight(*store)->ctx.pirep_id, "P-2");
  // With no flight held, the stored copy goes.
  auto empty = std::make_shared<FlightOperations>(store, FlightServiceDeps{}, std::nullopt);
  // The id does not have to match here: the stored copy belongs to P-2, and it is removed although
  // P-9 was ended.
  empty->end_flight("P-9");
  EXPECT_EQ(store->kv_get("active_flight"), std::nullopt);
}

// Logs 1 OUT, 3 stalls and kMaxLogEvents + 500 beacon changes, 504 more than fit. All 504 dropped
// entries must be beacon changes, although the OUT and the stalls are the oldest.
TEST_F(FlightServiceTest, LogCapKeepsRareEventsAndTheScore) {
  ActiveFlight f = test::new_flight();
  EventList ignored;
  log_event(f.tracker, ignored, EventCode::Out, test::kStartMs, "OUT");
  for (int i = 0; i < 3; ++i) log_event(f.tracker, ignored, EventCode::Stall, test::kStartMs, "s");
  for (std::size_t i = 0; i < kMaxLogEvents + 500; ++i)
    log_event(f.tracker, ignored, i % 2 ? EventCode::BeaconOn : EventCode::BeaconOff,
              test::kStartMs, "flicker");
  EXPECT_EQ(f.tracker.log.size(), kMaxLogEvents);
  EXPECT_EQ(f.tracker.log.front().code, EventCode::Out);
  EXPECT_EQ(std::count_if(f.tracker.log.begin(), f.tracker.log.end(),
                          [](const FlightEvent& e) { return e.code == EventCode::Stall; }),
            3);
  // The landing is added after the trimming, so the score is worked out on the shortened log.
  f.tracker.landing = Landing{-100, 1.1, 2, test::kStartMs, 0, "ZYYY"};
  EXPECT_EQ(flight_score(f), 70);
}

// Differs from parked() in `shared_seat` alone, apart from the optional pause; a plain parked()
// sample therefore stands for a seat that has been left.
SimState guest_seat(std::int64_t at_ms, bool paused = false) {
  SimState s = parked(at_ms);
  s.shared_seat = SharedSeat{true, 1};
  s.paused = paused;
  return s;
}

TEST_F(FlightServiceTest, CrewPresenceBannerAndHeartbeat) {
  // The reply carries an extra key, `x`, which must not keep the rest from being read.
  api->reply.value = json::parse(
      R"({"role":"COPILOT","pirepId":"P-77","callsign":"TRN77","seenMinutes":3,"x":1})");
  api->reply.status = 200;
  auto service = make(std::nullopt);
  const std::int64_t t0 = test::kStartMs;
  service->update_presence(guest_seat(t0), "");  // no identity: placeholder, no heartbeat
  ASSERT_EQ(banners.size(), 1u);
  EXPECT_EQ(
      json::dump(banners[0]->to_json()),
      R"({"role":"Copilot","pirepId":null,"callsign":null,"flightNumber":null,"seenMinutes":0})");
  EXPECT_TRUE(api->requests.empty());
  service->update_presence(guest_seat(t0 + 1000, true), "B738X");  // paused: no heartbeat
  EXPECT_TRUE(api->requests.empty());
  // The first heartbeat goes out now, at t0 + 2 s: the two samples held back before it started no
  // interval. The aircraft B738X is sent as its first four characters, B738.
  service->update_presence(guest_seat(t0 + 2000), "B738X");
  ASSERT_EQ(api->requests.size(), 1u);
  EXPECT_EQ(api->requests[0].path, "/crew/presence");
  EXPECT_EQ(json::dump(*api->requests[0].body),
            R"({"at":"2026-06-16T08:00:02.000Z","lat":39.9586,"lon":116.2568,"altitudeFt":0,)"
            R"("aircraftIcao":"B738","role":"COPILOT"})");
  // The answer arrives within the call, so its banner has already followed the placeholder.
  ASSERT_EQ(banners.size(), 2u);
  EXPECT_EQ(banners[1]->pirep_id, "P-77");
  // 59999 ms after the heartbeat at t0 + 2000; the next is due at 60000 ms, which is t0 + 62000.
  service->update_presence(guest_seat(t0 + 61999), "B738");
  EXPECT_EQ(api->requests.size(), 1u);
  service->update_presence(guest_seat(t0 + 62000), "B738");
  EXPECT_EQ(api->requests.size(), 2u);
  EXPECT_EQ(banners.size(), 2u);  // the same answer changes nothing

  // The seat is left: the banner lasts exactly 180 s of samples.
  service->update_presence(parked(t0 + 62000 + 180000), "B738");
  EXPECT_EQ(banners.size(), 2u);
  service->update_presence(parked(t0 + 62000 + 180001), "B738");
  ASSERT_EQ(banners.size(), 3u);
  EXPECT_EQ(banners[2], std::nullopt);
}

// The sample has a shared seat, an aircraft and no pause, enough for a banner and a heartbeat when
// no flight is held, so it is the held flight that suppresses both.
TEST_F(FlightServiceTest, PresenceFrozenDuringAFlight) {
  auto service = make(test::new_flight());
  service->update_presence(guest_seat(test::kStartMs), "B738");
  EXPECT_TRUE(banners.empty());
  EXPECT_TRUE(api->requests.empty());
}

// No sample is recorded here, so the new altitude in the stored copy must come from this call,
// whose callback returns true.
TEST_F(FlightServiceTest, TrafficFeedChangesTheTargetUnderTheSlotAndSaves) {
  auto service = make(test::new_flight());
  service->with_active_flight([](netfeed::FeedFlightView* v) {
    EXPECT_EQ(v->network, "OFFLINE");
    EXPECT_EQ(v->callsign, "TRN42");
    // Differs from the fixture's cruise level of 350 (35000 ft), so a target left at the starting
    // level would fail the check.
    v->target_alt_ft = 37000.0;
    return true;
  });
  EXPECT_EQ(read_active_flight(*store->kv_get("active_flight")).tracker.target_alt_ft, 37000.0);
}

TEST(DepartureCheckTest, Table) {
  const geo::Airport* zbaa = geo::find_airport("ZBAA");
  SimSnapshot at_zbaa;
  at_zbaa.state.lat = zbaa->lat;
  at_zbaa.state.lon = zbaa->lon;
  EXPECT_EQ(
      json::dump(check_departure(std::nullopt, "ZBAA").to_json()),
      R"({"connected":false,"ok":false,"distanceNm":null,"message":"Connect your simulator to start."})");
  // The code is matched without regard to case and shown in capitals, whereas an unknown one, as
  // in the next check, is echoed as typed.
  EXPECT_EQ(check_departure(at_zbaa, "zbaa").message, "At ZBAA");
  EXPECT_EQ(check_departure(at_zbaa, "xx1").message,
            "xx1 is not in the airport list, so the position check is skipped.");
  const DepartureCheck far = check_departure(at_zbaa, "ZBBB");
  EXPECT_FALSE(far.ok);
  // The field keeps one decimal while the message rounds to whole miles, so 16.8 reads as 17 nm.
  EXPECT_EQ(far.distance_nm, 16.8);
  EXPECT_EQ(far.message,
            "Move the aircraft to ZBBB to start. It is 17 nm away. Your simulator is at ZBAA.");
}

}  // namespace
}  // namespace tarnel
