// Throughput of the crew packet codec, profile loading and selection, Hello
// matching and transforms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "crew_core/expr/transform.h"
#include "crew_core/packet/codec.h"
#include "crew_core/profile/index_maps.h"
#include "crew_core/profile/loader.h"

namespace {

using namespace tarnel::crew;

// The count decides which index widths the list mixes. With 12 pairs the highest index is 15 + 11
// * 7 = 92, so each index takes one byte; with 100 the indices run to 708 and those from i = 17
// (index 134) on take two. The values step by 13.25 from -8191.5, so no two entries are equal.
Controls full_controls(int pairs) {
  Controls c{65537, 1234, 987654, {}};
  // Indices past 127 take two bytes, as in large profiles.
  for (int i = 0; i < pairs; ++i) {
    c.values.push_back({static_cast<VarIndex>(15 + i * 7), -8191.5 + i * 13.25});
  }
  return c;
}

Physics physics() {
  Physics p{65537, 42, {}};
  // Filled by position: the order must follow the fields of the sample's type. Swapping two
  // neighbouring doubles there would still compile and put the numbers in the wrong fields.
  p.sample = {123456, 47.4647, 8.5492, 1416.5, 2.5,   -1.25, 284.75, 0.5,
              -0.1,   220.0,   0.001,  -0.002, 0.003, false, 1200.0, 140.5};
  return p;
}

void encode(benchmark::State& state, const Packet& packet) {
  std::vector<std::uint8_t> out;
  out.reserve(64 * 1024);
  for (auto _ : state) {
    // Clearing keeps the reserved capacity, so growth of the buffer stays out of the figure for
    // packets up to 64 KiB. It also leaves out.size() at one packet's size after the loop, which
    // the counters below rely on.
    out.clear();
    encode_packet_into(packet, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["bytes"] = static_cast<double>(out.size());
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void decode(benchmark::State& state, const Packet& packet) {
  // Encoded once, ahead of the timed loop, so the figure holds decoding alone.
  const auto bytes = encode_packet(packet);
  for (auto _ : state) {
    auto decoded = decode_packet(bytes);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// generic's full list has 12 controls; 100 is about where a list outgrows one
// datagram.
void BM_EncodeControls(benchmark::State& s) {
  encode(s, full_controls(static_cast<int>(s.range(0))));
}
void BM_DecodeControls(benchmark::State& s) {
  decode(s, full_controls(static_cast<int>(s.range(0))));
}
void BM_EncodePhysics(benchmark::State& s) {
  encode(s, physics());
}
void BM_DecodePhysics(benchmark::State& s) {
  decode(s, physics());
}
BENCHMARK(BM_EncodeControls)->Arg(12)->Arg(100);
BENCHMARK(BM_DecodeControls)->Arg(12)->Arg(100);
BENCHMARK(BM_EncodePhysics);
BENCHMARK(BM_DecodePhysics);

void BM_DecodeHello(benchmark::State& state) {
  Hello hello{"bbs757", 1, Role::Copilot, {}};
  for (int i = 0; i < state.range(0); ++i)
    hello.names.push_back("L:VARIABLE_NAME_" + std::to_string(i));
  decode(state, hello);
}
BENCHMARK(BM_DecodeHello)->Arg(81)->Arg(927);

void BM_LoadProfile(benchmark::State& state) {
  // The argument is a position in the embedded list, so the registered 0 and 2 need at least three
  // profiles there. The label set below shows which profile a result belongs to, since the
  // position alone would change meaning if the list were reordered.
  const std::string name = embedded_profile_names()[static_cast<std::size_t>(state.range(0))];
  const std::string text = *embedded_profile_text(name);
  state.SetLabel(name);
  for (auto _ : state) {
    auto p = load_profile(text);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_LoadProfile)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// What a session start does: load the nine embedded profiles and match the
// title.
void BM_SelectProfile(benchmark::State& state) {
  for (auto _ : state) {
    auto p = select_profile("Tarnel Airlines Boeing 777F");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_SelectProfile)->Unit(benchmark::kMillisecond);

void BM_MatchProfiles(benchmark::State& state) {
  Profile own;
  own.name = "big";
  std::vector<std::string> names;
  for (int i = 0; i < state.range(0); ++i) {
    own.vars.push_back(ProfileVar{.get = "L:VARIABLE_NAME_" + std::to_string(i)});
    // The peer lists the same names in reverse, so an own index and its peer index differ except
    // in the middle: with 81 names, own 0 pairs with peer 80 and only 40 meets 40. Lists in equal
    // order would not exercise the matching of names at differing positions.
    names.push_back("L:VARIABLE_NAME_" + std::to_string(state.range(0) - 1 - i));
  }
  for (auto _ : state) {
    auto maps = match_profiles(own, "big", 1, names);
    benchmark::DoNotOptimize(maps);
  }
}
BENCHMARK(BM_MatchProfiles)->Arg(81)->Arg(927)->Unit(benchmark::kMicrosecond);

void BM_Transform(benchmark::State& state) {
  double v = 0;
  for (auto _ : state) {
    auto r = evaluate_transform("clamp(wrap360(value) * 163.83, 0, 16383)", v);
    benchmark::DoNotOptimize(r);
    // A new input on each pass moves the result through the clamp: 50 gives 8191.5, and 100
    // reaches the upper bound of 16383. The expression is handed over as text each time, so
    // whatever the call does with that text is timed too.
    v += 1;
  }
}
BENCHMARK(BM_Transform);

}  // namespace
