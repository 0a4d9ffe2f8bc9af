// Strict parsing (duplicate-key check, depth limit) against nlohmann's own
// parser on a document of about 1 MB shaped like a server answer: an array of
// records with strings, integers, doubles, nulls and a nested object each.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"

namespace {

const std::string& document() {
  static const std::string text = [] {
    std::string out = "[";
    for (int i = 0; out.size() < 1'000'000; ++i) {
      if (i > 0) out += ',';
      out += R"({"pirepId":"P-)" + std::to_string(i) + R"(","depIcao":"EDDF","arrIcao":"KJFK",)" +
             R"("blockFuelKg":)" + std::to_string(20000 + i) + R"(.5,"landingRateFpm":-)" +
             std::to_string(100 + i % 400) + R"(,"remarks":null,"diverted":false,)" +
             R"("aircraft":{"icao":"B77W","registration":"D-ABC)" + std::to_string(i % 10) +
             R"(","seats":[1,2,3,4]}})";
    }
    return out + "]";
  }();
  return text;
}

void BM_StrictParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) benchmark::DoNotOptimize(tarnel::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictParse)->Unit(benchmark::kMillisecond);

void BM_PlainNlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) benchmark::DoNotOptimize(tarnel::json::Value::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainNlohmannParse)->Unit(benchmark::kMillisecond);

// One object with 50,000 keys, where the duplicate check switches to hashing.
// nlohmann's ordered parser searches the keys on every insert.
const std::string& wide_object() {
  static const std::string text = [] {
    std::string out = "{";
    for (int i = 0; i < 50'000; ++i) {
      if (i > 0) out += ',';
      out += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return out + "}";
  }();
  return text;
}

void BM_StrictParseWideObject(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarnel::json::parse(wide_object()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wide_object().size()));
}
BENCHMARK(BM_StrictParseWideObject)->Unit(benchmark::kMillisecond);

void BM_PlainNlohmannParseWideObject(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarnel::json::Value::parse(wide_object()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wide_object().size()));
}
BENCHMARK(BM_PlainNlohmannParseWideObject)->Unit(benchmark::kMillisecond);

void BM_DumpDocument(benchmark::State& state) {
  const tarnel::json::Value v = tarnel::json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(tarnel::json::dump(v));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_DumpDocument)->Unit(benchmark::kMillisecond);

}  // namespace
