// The per-message path of the X-Plane link: parse one "dataref_update_values"
// message, merge it into the values held, build the SimState (and, for the
// publish case, the identity check and the hub messages). Target: under 20
// microseconds per message.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/xplane/snapshot.h"
#include "sim/xplane/web_api.h"

namespace tarnel {
namespace {

using nlohmann::json;

struct Fixture {
  IdsToKeys ids_to_keys;
  std::map<std::uint8_t, std::uint64_t> key_to_id;
  std::string full;     // every subscribed value, as right after subscribing
  std::string typical;  // what changes between two 10 Hz pushes in flight

  Fixture() {
    DatarefIds ids;
    std::uint64_t id = 40003472032;
    for (const auto& spec : DATAREFS) ids[std::string(spec.name)] = id += 4099;
    const Subscription sub = build_subscription(ids);
    ids_to_keys = sub.ids_to_keys;
    for (const auto& [i, key] : ids_to_keys) key_to_id[key] = i;

    json data = json::object();
    for (const auto& spec : DATAREFS) {
      const std::string k = std::to_string(key_to_id[spec.key]);
      if (spec.key >= dref::kAcfIcao) {
        data[k] = "QjczOAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
      } else if (!spec.indices.empty()) {
        json list = json::array();
        for (std::size_t i = 0; i < spec.indices.size(); ++i) list.push_back(i < 2 ? 1.0 : 0.0);
        data[k] = list;
      } else {
        data[k] = 1234.5678 + spec.key;
      }
    }
    full = json{{"type", "dataref_update_values"}, {"data", data}}.dump();

    json changed = json::object();
    for (std::uint8_t key :
         {dref::kLat, dref::kLon, dref::kElevation, dref::kYAgl, dref::kPressureAlt, dref::kIndAlt,
          dref::kTruePsi, dref::kGroundspeed, dref::kIas, dref::kVsFpm, dref::kFuel, dref::kWeight,
          dref::kTheta, dref::kGNrml}) {
      changed[std::to_string(key_to_id[key])] = 51.4706123 + key;
    }
    changed[std::to_string(key_to_id[dref::kEngN1])] = json::array({88.1, 88.3, 0, 0, 0, 0, 0, 0});
    typical = json{{"type", "dataref_update_values"}, {"data", changed}}.dump();
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void run_message(benchmark::State& state, const std::string& message) {
  const Fixture& f = fixture();
  DatarefValues values;
  handle_ws_text(f.full, f.ids_to_keys, values);
  for (auto _ : state) {
    handle_ws_text(message, f.ids_to_keys, values);
    SimState sample = snapshot_from_values(values, 1781596800000, 12.5);
    benchmark::DoNotOptimize(sample);
  }
  state.counters["bytes"] = static_cast<double>(message.size());
}

void BM_TypicalUpdateToSample(benchmark::State& state) {
  run_message(state, fixture().typical);
}
void BM_FullUpdateToSample(benchmark::State& state) {
  run_message(state, fixture().full);
}

struct CountingSink final : SimEventSink {
  std::size_t count = 0;
  void send(SimEvent event) override {
    benchmark::DoNotOptimize(event);
    ++count;
  }
};

// The whole path as the session runs it: parse, merge, identity check, sample.
void BM_TypicalUpdatePublished(benchmark::State& state) {
  const Fixture& f = fixture();
  DatarefValues values;
  handle_ws_text(f.full, f.ids_to_keys, values);
  SentAircraft last;
  CountingSink sink;
  for (auto _ : state) {
    handle_ws_text(f.typical, f.ids_to_keys, values);
    publish_sample(values, last, sink, 12.5, 1781596800000);
  }
}

BENCHMARK(BM_TypicalUpdateToSample);
BENCHMARK(BM_FullUpdateToSample);
BENCHMARK(BM_TypicalUpdatePublished);

}  // namespace
}  // namespace tarnel
