// The stand-in speaks X-Plane's WebSocket protocol: a result per request,
// index lists as arrays, byte data as base64 and updates with only the values
// that changed.
#include "xplane/standin_xplane.h"

#include <gtest/gtest.h>

#include "kit/test_client.h"

namespace tarnel::standin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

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
  EXPECT_EQ(read_json(*c.client), (json{{"req_id", 7}, {"type", "result"}, {"success", true}}));
  const json first = read_json(*c.client);
  EXPECT_EQ(first["type"], "dataref_update_values");
  EXPECT_EQ(first["data"][std::to_string(lat)], 10);
  EXPECT_EQ(first["data"][std::to_string(running)], json::array({1, 0}));
  EXPECT_EQ(first["data"][std::to_string(icao)], xplane_bytes("C172", 40));
  EXPECT_EQ(first["data"].size(), 4u);

  s.lon = 21;
  xp.set_state(s, {"C172", "", ""});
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

TEST(StandinXplane, IdsHoldForOneInstanceOnly) {
  StandinXplane a, b;
  EXPECT_NE(a.id_of("sim/time/paused"), b.id_of("sim/time/paused"));
  EXPECT_GT(*a.id_of("sim/time/paused"), 1ull << 32);
}

}  // namespace
}  // namespace tarnel::standin
