// The sync engine's frame cost on the holder and on a follower, with a
// simulator in memory, and the bytes a link carries in steady state.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "crew_core/engine/engine.h"
#include "crew_core/packet/codec.h"
#include "crew_core/profile/loader.h"

namespace {

using namespace tarnel::crew;

// A simulator that answers from a hash map; writes land at once.
class MapSim final : public SimInterface {
 public:
  // Together with std::equal_to<> this lets find() take a string_view directly. Without
  // is_transparent each lookup would have to build a std::string, and that allocation would be
  // counted as engine time.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, double, Hash, std::equal_to<>> values;
  // Counts reads, writes, commands and clicks, but not list(), set_following() or sim_warning().
  // Both benchmarks zero it after their setup, so the per-frame counter covers the measured frames
  // only.
  std::uint64_t calls = 0;

  Result<double, SimError> read(std::string_view name, std::string_view) override {
    ++calls;
    auto it = values.find(name);
    // An unknown name reads as 0.0 rather than an error and is not inserted. The follower
    // benchmark builds on this: its targets of 0.0 already match a simulator with no values in it.
    return it == values.end() ? 0.0 : it->second;
  }
  Result<void, SimError> write(std::string_view name, std::string_view, double v) override {
    ++calls;
    auto it = values.find(name);
    // Only the first write to a name allocates a key; later ones overwrite the number in place.
    if (it == values.end()) {
      values.emplace(std::string(name), v);
    } else {
      it->second = v;
    }
    return {};
  }
  Result<void, SimError> execute(std::string_view) override {
    ++calls;
    return {};
  }
  Result<void, SimError> send_clicks(const Step&, std::int32_t, std::uint32_t) override {
    ++calls;
    return {};
  }
  std::vector<std::string> list() override { return {}; }
  void set_following(bool) override {}
  std::optional<std::string> sim_warning() override { return std::nullopt; }
};

// The generic profile grown to `count` variables, a mix like the large
// aircraft profiles: a tenth controls, most state, the rest bulk.
Profile profile_of(std::size_t count) {
  Profile p = select_profile("generic");
  for (std::size_t i = p.vars.size(); i < count; ++i) {
    ProfileVar v;
    v.get = "L:BENCH_VAR_" + std::to_string(i);
    v.set = v.get;
    // Controls are tested first, so an index such as 30, divisible by both 10 and 3, is a control.
    // Any 30 consecutive added indices give 3 controls, 9 bulk and 18 state variables.
    v.var_class =
        i % 10 == 0 ? VarClass::Controls : (i % 3 == 0 ? VarClass::Bulk : VarClass::State);
    p.vars.push_back(v);
  }
  // Matters only when the generic profile already has more than `count` variables; it then cuts
  // the tail off. Otherwise the loop has reached the exact size.
  p.vars.resize(count);
  return p;
}

// Each 50-ms frame shifts latitude and longitude by 50 * 1e-7 = 0.000005 degrees while the
// altitude stays put, so the holder has a changed position to read in every measured frame.
void move_aircraft(MapSim& sim, std::uint64_t now) {
  sim.values["A:PLANE LATITUDE"] = 47.0 + static_cast<double>(now) * 1e-7;
  sim.values["A:PLANE LONGITUDE"] = 8.0 + static_cast<double>(now) * 1e-7;
  sim.values["A:PLANE ALTITUDE"] = 3000.0;
}

void BM_HolderFrame(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  auto engine = Engine::create(0, Role::Host, profile_of(count)).value();
  MapSim sim;
  std::uint64_t now = 0;
  std::uint64_t bytes = 0, frames = 0, packets = 0;
  std::vector<std::uint8_t> wire;
  // Runs 40 frames, at 0 to 1950 ms, and drops their packets; measuring then goes on from 2000
  // without a gap in the engine's time.
  for (; now < 2000; now += 50) engine.run_frame(sim, now);  // past the first snapshot
  sim.calls = 0;
  for (auto _ : state) {
    move_aircraft(sim, now);
    Packets out = engine.run_frame(sim, now);
    for (const Packet& p : out) {
      wire.clear();
      // Encoding is needed to learn the size, and it happens inside the timed loop, so the frame
      // time includes it.
      encode_packet_into(p, wire);
      bytes += wire.size();
    }
    packets += out.size();
    ++frames;
    now += 50;
  }
  // Simulated time, not elapsed time: 1000 frames count as 50 s however fast they ran. The two
  // rates below are therefore what a link would carry at 20 frames a second.
  const double seconds = static_cast<double>(frames) * 0.05;
  state.counters["sim_calls/frame"] = static_cast<double>(sim.calls) / static_cast<double>(frames);
  state.counters["link_bytes/s"] = static_cast<double>(bytes) / seconds;
  state.counters["packets/s"] = static_cast<double>(packets) / seconds;
}
BENCHMARK(BM_HolderFrame)->Arg(81)->Arg(400)->Arg(927)->Unit(benchmark::kMicrosecond);

void BM_FollowerFrame(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const Profile profile = profile_of(count);
  // Used only for its hello packet, which the follower is given before the snapshot and the
  // physics.
  auto host = Engine::create(0, Role::Host, profile).value();
  auto engine = Engine::create(1, Role::Copilot, profile).value();
  MapSim host_sim, sim;
  (void)engine.handle_packet(0, sim, 0, host.hello_packet());
  // Every writable value has a target the follower already shows.
  Snapshot snap{1, 0, profile.version, {}, {}};
  for (std::size_t i = 0; i < profile.vars.size(); ++i) {
    const ProfileVar& v = profile.vars[i];
    // Leaves out variables that cannot be set and those written through a map or a step. Of the
    // rest, bulk ones go to the bulk list and both controls and state to the state list.
    if (!v.set || v.map || v.step) continue;
    (v.var_class == VarClass::Bulk ? snap.bulk : snap.state)
        .push_back({static_cast<VarIndex>(i), 0.0});
  }
  (void)engine.handle_packet(0, sim, 0, snap);
  std::uint64_t now = 100;
  std::uint32_t seq = 0;
  sim.calls = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    // One new sample precedes each frame, with the next sequence number and the frame's own time,
    // so the follower never runs a frame on a repeated packet. Handling the packet is part of the
    // timed work, and any simulator calls it makes count towards sim_calls/frame.
    Physics p{1, ++seq, {}};
    p.sample.time = now;
    p.sample.latitude = 47.0 + static_cast<double>(now) * 1e-7;
    p.sample.altitude = 3000;
    p.sample.altitude_above_ground = 2500;
    (void)engine.handle_packet(0, sim, now, p);
    benchmark::DoNotOptimize(engine.run_frame(sim, now));
    now += 50;
    ++frames;
  }
  state.counters["sim_calls/frame"] = static_cast<double>(sim.calls) / static_cast<double>(frames);
}
BENCHMARK(BM_FollowerFrame)->Arg(81)->Arg(400)->Arg(927)->Unit(benchmark::kMicrosecond);

}  // namespace
