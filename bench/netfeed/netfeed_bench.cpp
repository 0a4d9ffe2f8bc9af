// Reading a synthetic 10 MB traffic feed: time, and the heap the reader needs on top of the
// document (peak bytes allocated during the parse), against a whole-document parse.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/json.h"
#include "feeds/feed_documents.h"
#include "netfeed/feed_reader.h"

namespace {

// Counts live heap bytes and their peak. A size header in front of every block lets delete
// know what it frees.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  void* raw = std::malloc(n + kHeader);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = n;
  const std::size_t live = g_live.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(raw) + kHeader;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(*static_cast<std::size_t*>(raw));
  std::free(raw);
}

const std::string& document() {
  static const std::string doc = tarnel::standin::synthetic_feed_document(10 * 1000 * 1000);
  return doc;
}

// Peak heap above what was live when the parse began.
template <class F>
std::size_t peak_during(F f) {
  const std::size_t base = g_live.load();
  g_peak.store(base);
  f();
  return g_peak.load() - base;
}

void BM_StreamingFeedReader(benchmark::State& state) {
  const std::string& doc = document();
  std::size_t peak = 0;
  std::size_t pilots = 0;
  for (auto _ : state) {
    peak = peak_during([&] {
      auto feed = tarnel::netfeed::read_feed(doc);
      pilots = feed ? feed->pilots.size() : 0;
      benchmark::DoNotOptimize(feed);
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["pilots"] = static_cast<double>(pilots);
  state.counters["peak_heap_kB"] = static_cast<double>(peak) / 1e3;
}
BENCHMARK(BM_StreamingFeedReader)->Unit(benchmark::kMillisecond);

// For comparison: the strict whole-document parse the rest of the program uses.
void BM_WholeDocumentParse(benchmark::State& state) {
  const std::string& doc = document();
  std::size_t peak = 0;
  for (auto _ : state) {
    peak = peak_during([&] {
      auto value = tarnel::json::try_parse(doc);
      benchmark::DoNotOptimize(value);
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["peak_heap_kB"] = static_cast<double>(peak) / 1e3;
}
BENCHMARK(BM_WholeDocumentParse)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t n) {
  return counted_alloc(n);
}
void* operator new[](std::size_t n) {
  return counted_alloc(n);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}
