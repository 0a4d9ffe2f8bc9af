// The stand-in speaks X-Plane's web API as documented: a result per request,
// subscriptions checked against the declared types and sizes, index lists as
// arrays, byte data as base64, updates at 10 Hz with only the values that
// changed and nothing at all while nothing changes, "is_writable" in every
// lookup item, and v3 listed as X-Plane 12.4 lists it.
#include "xplane/standin_xplane.h"

#include <gtest/gtest.h>

#include <thread>

#include "kit/test_client.h"

namespace tarnel::standin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Waits up to 5 seconds for one message. A failed read is recorded but does not stop the test, and
// text that is not JSON gives a discarded value instead of an exception, so the caller's own check
// fails next.
json read_json(TestWsClient& client) {
  const WsRead in = client.read(5s);
  EXPECT_EQ(in.outcome, ClientOutcome::ok);
  return json::parse(in.message.data, nullptr, false);
}

TEST(StandinXplane, SubscriptionGetsResultThenOnlyChangedValues) {
  StandinXplane xp;
  SimState s;
  s.lat = 10;
  s.lon = 20;
  s.engine_count = 2;
  s.engines_running = 1;
  xp.set_state(s, {"C172", "", ""});
  xp.start();
  // Ids are looked up by name because they differ between instances.
  const auto lat = *xp.id_of("sim/flightmodel/position/latitude");
  const auto lon = *xp.id_of("sim/flightmodel/position/longitude");
  const auto running = *xp.id_of("sim/flightmodel/engine/ENGN_running");
  const auto icao = *xp.id_of("sim/aircraft/view/acf_ICAO");

  auto c = TestWsClient::connect(xp.port(), "/api/v2");
  ASSERT_TRUE(c.client) << c.error;
  c.client->send_text(json{
      {"req_id", 7},
      {"type", "dataref_subscribe_values"},
      {"params",
       {{"datarefs",
         {{{"id", lat}}, {{"id", lon}}, {{"id", running}, {"index", {0, 1}}}, {{"id", icao}}}}}}}
                          .dump());
  // The result has to arrive before the first update; the two reads depend on that order.
  EXPECT_EQ(read_json(*c.client), (json{{"req_id", 7}, {"type", "result"}, {"success", true}}));
  const json first = read_json(*c.client);
  EXPECT_EQ(first["type"], "dataref_update_values");
  EXPECT_EQ(first["data"][std::to_string(lat)], 10);
  // Two engines with one running gives 1 for index 0 and 0 for index 1, in the order of the
  // requested index list.
  EXPECT_EQ(first["data"][std::to_string(running)], json::array({1, 0}));
  EXPECT_EQ(first["data"][std::to_string(icao)], xplane_bytes("C172", 40));
  // The first update holds all four subscribed values, changed or not, since the client has none
  // of them yet.
  EXPECT_EQ(first["data"].size(), 4u);

  s.lon = 21;
  xp.set_state(s, {"C172", "", ""});
  // Comparing the whole message proves that the three unchanged values were left out.
  EXPECT_EQ(read_json(*c.client),
            (json{{"type", "dataref_update_values"}, {"data", {{std::to_string(lon), 21}}}}));

  c.client->send_text(json{{"req_id", 8},
                           {"type", "dataref_subscribe_values"},
                           {"params", {{"datarefs", {{{"id", 12345}}}}}}}
                          .dump());
  const json refused = read_json(*c.client);
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["error_code"], "invalid_dataref_id");
}

// Builds a subscription for one dataref with the fixed req_id 3, which the checks below expect
// back. Without an index the key is left out altogether, because its mere presence on a scalar is
// refused.
json subscribe(std::uint64_t id, std::optional<json> index = std::nullopt) {
  json item{{"id", id}};
  if (index) item["index"] = *index;
  return json{
      {"req_id", 3}, {"type", "dataref_subscribe_values"}, {"params", {{"datarefs", {item}}}}};
}

TEST(StandinXplane, SubscriptionsAreCheckedAndARefusedOneSubscribesNothing) {
  StandinXplane xp;
  SimState s;
  s.lat = 10;
  s.lon = 20;
  s.doors_open = true;
  xp.set_state(s, {"C172", "", ""});
  xp.start();
  const auto lat = *xp.id_of("sim/flightmodel/position/latitude");
  const auto running = *xp.id_of("sim/flightmodel/engine/ENGN_running");
  const auto doors = *xp.id_of("sim/flightmodel2/misc/door_open_ratio");
  const auto icao = *xp.id_of("sim/aircraft/view/acf_ICAO");
  struct Case {
    const char* name;
    json request;
    // Also selects which half of the loop body runs, so a null pointer means a result followed by
    // an update.
    const char* error_code;  // null: accepted
  };
  // The accepted case has to stay last: its checks count the refused connections and expect no
  // update to have been sent so far. Flipping bit 40 of a valid id leaves its low 32 bits intact,
  // so a lookup that cut ids to 32 bits would wrongly find it. Index limits are probed on both
  // sides: engine 16 is refused and 15 accepted, door 10 refused and 9 accepted.
  const Case cases[] = {
      {"unknown id", subscribe(12345), "invalid_dataref_id"},
      {"unknown id above 2^32", subscribe(lat ^ (1ull << 40)), "invalid_dataref_id"},
      {"largest id", subscribe(UINT64_MAX), "invalid_dataref_id"},
      {"id as text",
       json{{"req_id", 3},
            {"type", "dataref_subscribe_values"},
            {"params", {{"datarefs", {{{"id", std::to_string(lat)}}}}}}},
       "invalid_dataref_id"},
      {"index on a scalar", subscribe(lat, json::array({0})), "not_an_array"},
      {"index on byte data", subscribe(icao, json::array({0})), "not_an_array"},
      {"engine 16 of 16", subscribe(running, json::array({0, 16})), "index_out_of_range"},
      {"door 10 of 10", subscribe(doors, json::array({10})), "index_out_of_range"},
      {"single index beyond", subscribe(running, 16), "index_out_of_range"},
      {"negative index", subscribe(running, json::array({-1})), "index_out_of_range"},
      {"one bad item refuses all",
       json{{"req_id", 3},
            {"type", "dataref_subscribe_values"},
            {"params", {{"datarefs", {{{"id", lat}}, {{"id", lat}, {"index", {0}}}}}}}},
       "not_an_array"},
      {"unknown type", json{{"req_id", 3}, {"type", "dataref_subscribe"}}, "unknown_type"},
      {"last engine and last door",
       json{{"req_id", 3},
            {"type", "dataref_subscribe_values"},
            {"params",
             {{"datarefs", {{{"id", running}, {"index", {15}}}, {{"id", doors}, {"index", 9}}}}}}},
       nullptr},
  };
  // Owns the refused clients so that their connections stay open. If they closed, the absence of
  // updates would prove nothing.
  std::vector<std::unique_ptr<TestWsClient>> refused;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = TestWsClient::connect(xp.port(), "/api/v2");
    ASSERT_TRUE(ws.client) << ws.error;
    if (c.error_code == nullptr) {
      // The refused requests subscribed nothing: no update went out on their
      // connections, which are still open, in two 10-Hz periods.
      std::this_thread::sleep_for(250ms);
      EXPECT_EQ(xp.updates_sent(), 0u);
      // The extra one is the connection opened in this round, which has not subscribed yet.
      EXPECT_EQ(xp.open_sessions(), refused.size() + 1);
    }
    ws.client->send_text(c.request.dump());
    const json result = read_json(*ws.client);
    EXPECT_EQ(result.value("type", ""), "result");
    EXPECT_EQ(result.value("req_id", 0), 3);
    // The fallback is the opposite of the expected value, so a missing "success" key fails in both
    // kinds of case.
    EXPECT_EQ(result.value("success", c.error_code != nullptr), c.error_code == nullptr);
    if (c.error_code != nullptr) {
      EXPECT_EQ(result.value("error_code", ""), c.error_code);
      EXPECT_TRUE(result.value("error_message", json()).is_string());
      refused.push_back(std::move(ws.client));
    } else {
      const json update = read_json(*ws.client);
      EXPECT_EQ(update.at("data").at(std::to_string(running)), json::array({0}));
      // A single index, 9, still comes back as a list of one. The last door reads 0 even though
      // doors_open is true.
      EXPECT_EQ(update.at("data").at(std::to_string(doors)), json::array({0.0}));
    }
  }
}

TEST(StandinXplane, UpdatesComeAtTenHertzWithChangesOnlyAndNothingWhileQuiet) {
  StandinXplane xp;
  SimState s;
  s.lat = 10;
  s.lon = 20;
  xp.set_state(s, {"C172", "", ""});
  xp.start();
  const auto lat = *xp.id_of("sim/flightmodel/position/latitude");
  auto c = TestWsClient::connect(xp.port(), "/api/v2");
  ASSERT_TRUE(c.client) << c.error;
  c.client->send_text(subscribe(lat).dump());
  EXPECT_EQ(read_json(*c.client).value("success", false), true);
  EXPECT_EQ(read_json(*c.client).at("data").at(std::to_string(lat)), 10);
  // Paused: nothing at all over five passes, not even a repeat of the values held.
  ASSERT_TRUE(xp.wait_update_passes(xp.update_passes() + 5, 5s));
  // The one update is the first, with the value 10. Waiting on counted passes instead of a sleep
  // shows that the sender did run and had nothing to send.
  EXPECT_EQ(xp.updates_sent(), 1u);
  // set_state returns how many values it changed: 0 here, and 1 in the loop below, where only the
  // latitude moves.
  EXPECT_EQ(xp.set_state(s, {"C172", "", ""}), 0u) << "the same values again change nothing";
  // Changes between two updates leave as one update with the last value (held, so that no
  // update can fall between them however the test's thread is scheduled).
  xp.hold_updates(true);
  for (double v : {11.0, 12.0, 13.0}) {
    s.lat = v;
    EXPECT_EQ(xp.set_state(s, {"C172", "", ""}), 1u);
  }
  // Passes go on being counted while updates are held, so this wait ends and shows that two of
  // them sent nothing.
  ASSERT_TRUE(xp.wait_update_passes(xp.update_passes() + 2, 5s));
  EXPECT_EQ(xp.updates_sent(), 1u) << "nothing leaves while held";
  xp.hold_updates(false);
  // The first pass after the release sends them.
  ASSERT_TRUE(xp.wait_update_passes(xp.update_passes() + 1, 5s));
  EXPECT_EQ(xp.updates_sent(), 2u) << "the first pass after the release sent nothing";
  // 11 and 12 were overwritten before the release, so the client sees 13 alone.
  EXPECT_EQ(read_json(*c.client),
            (json{{"type", "dataref_update_values"}, {"data", {{std::to_string(lat), 13}}}}));
  ASSERT_TRUE(xp.wait_update_passes(xp.update_passes() + 3, 5s));
  EXPECT_EQ(xp.updates_sent(), 2u);
}

// Paused, X-Plane sends the flag once and then nothing while the flight stands still; a
// flight being played waits and goes on from where it was once the pause ends, and the
// aircraft moved on the map meanwhile goes out with the flag still set.
TEST(StandinXplane, PauseHoldsTheFlightAndSendsOnlyTheFlag) {
  StandinXplane xp;
  const SimAircraft aircraft{"C172", "", ""};
  SimState s;
  s.lat = 10;
  xp.set_state(s, aircraft);
  xp.start();
  // Updates key their data by the id as text, so the ids are turned into strings once here.
  const std::string lat = std::to_string(*xp.id_of("sim/flightmodel/position/latitude"));
  const std::string paused = std::to_string(*xp.id_of("sim/time/paused"));
  auto c = TestWsClient::connect(xp.port(), "/api/v2");
  ASSERT_TRUE(c.client) << c.error;
  json request = subscribe(*xp.id_of("sim/flightmodel/position/latitude"));
  // Adds a second dataref to the one-item list, so both values arrive in a single first update.
  request["params"]["datarefs"].push_back(json{{"id", *xp.id_of("sim/time/paused")}});
  c.client->send_text(request.dump());
  EXPECT_EQ(read_json(*c.client).value("success", false), true);
  EXPECT_EQ(read_json(*c.client).at("data"), (json{{lat, 10}, {paused, 0}}));

  xp.set_paused(true);
  EXPECT_EQ(read_json(*c.client).at("data"), (json{{paused, 1}}));
  std::vector<SimState> flight;
  for (double v : {11.0, 12.0, 13.0}) {
    SimState f = s;
    f.lat = v;
    // Gives times of 0, 0.01 and 0.02 s, far shorter than one 100 ms update period, so several
    // samples may merge into one update.
    f.t = (v - 11.0) / 100.0;
    flight.push_back(f);
  }
  xp.play(flight, aircraft, 1.0);
  ASSERT_TRUE(xp.wait_update_passes(xp.update_passes() + 5, 5s));
  EXPECT_EQ(xp.played(), 0u);
  // The two are the first values and the paused flag; the waiting flight has added none.
  EXPECT_EQ(xp.updates_sent(), 2u);
  s.lat = 15;
  xp.set_state(s, aircraft);
  // The flag is not repeated because it has not changed, so only the latitude is in the message.
  EXPECT_EQ(read_json(*c.client).at("data"), (json{{lat, 15}})) << "the flag stays set";

  xp.set_paused(false);
  ASSERT_TRUE(xp.wait_played(5s));
  json seen = json::object();
  // How the samples fall into updates depends on timing, so updates are merged until the last
  // latitude, 13, has arrived. The intermediate values are not checked.
  while (seen.value(lat, 0.0) != 13.0) {
    const json update = read_json(*c.client);
    // After a failed read there is no "data" key, and the assertion leaves the test instead of
    // looping forever.
    ASSERT_TRUE(update.contains("data")) << update.dump();
    seen.update(update["data"]);
  }
  EXPECT_EQ(seen[paused], 0);
}

TEST(StandinXplane, LookupItemsAlwaysCarryIsWritableAndV3IsListed) {
  StandinXplane xp;
  xp.start();
  const auto caps = http_request(xp.port(), {.target = "/api/capabilities"});
  ASSERT_EQ(caps.outcome, ClientOutcome::ok);
  EXPECT_EQ(json::parse(caps.response.body), (json{{"api", {{"versions", {"v1", "v2", "v3"}}}},
                                                   {"x-plane", {{"version", "12.4.0"}}}}));
  // The query is percent-encoded: filter[name]=sim/time/paused and fields=id,name. It does not ask
  // for is_writable, yet the item must carry it.
  const auto lookup = http_request(
      xp.port(),
      {.target = "/api/v3/datarefs?filter%5Bname%5D=sim%2Ftime%2Fpaused&fields=id%2Cname"});
  ASSERT_EQ(lookup.outcome, ClientOutcome::ok);
  const json item = json::parse(lookup.response.body)["data"].at(0);
  EXPECT_EQ(item, (json{{"id", *xp.id_of("sim/time/paused")},
                        {"name", "sim/time/paused"},
                        {"is_writable", false}}));
  EXPECT_GT(item["id"].get<std::uint64_t>(), 1ull << 32);
}

// A client must look ids up again for each instance; one remembered from an earlier instance does
// not name the same dataref.
TEST(StandinXplane, IdsHoldForOneInstanceOnly) {
  StandinXplane a, b;
  EXPECT_NE(a.id_of("sim/time/paused"), b.id_of("sim/time/paused"));
  EXPECT_GT(*a.id_of("sim/time/paused"), 1ull << 32);
}

}  // namespace
}  // namespace tarnel::standin
