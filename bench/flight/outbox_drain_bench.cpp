// Draining the outbox of a ten-hour offline flight (10,000 queued rows:
// positions and events) to the stand-in airline on 127.0.0.1 through the real
// API client: wall time of the whole drain and the number of requests.
#include <benchmark/benchmark.h>

#include "airline/flight_routes.h"
#include "flight/flight_operations.h"
#include "temp_dir.h"
#include "tracker/tracker_json.h"

namespace tarnel {
namespace {

// Hands out the same token on each call. Dropping it does nothing, so a token the server refused
// would simply be offered again.
class FixedToken final : public AccessTokenSource {
 public:
  explicit FixedToken(std::string t) : token_(std::move(t)) {}
  AccessToken access_token() override { return token_; }
  void drop_access_token() override {}

 private:
  std::string token_;
};

constexpr int kPositions = 7200;  // one every 5 s for ten hours
// Spaced 12 s apart below, so 2800 events cover 33,600 s, or 9 h 20 min, and stay within the ten
// hours the positions span.
constexpr int kEvents = 2800;

void BM_DrainTenThousandRows(benchmark::State& state) {
  standin::StandinAirline airline;
  standin::StandinFlights flights(airline);
  airline.start();
  HttpSettings settings;
  // Requests go straight to the loopback server, whatever proxy the machine has configured.
  settings.use_proxy = false;
  auto api = std::make_shared<ApiClient>(
      airline.base_url(), *HttpClient::create(settings),
      std::make_shared<FixedToken>(airline.issue_access_token_for("pilot")));
  double requests = 0;
  for (auto _ : state) {
    // Filling the queue writes 10,000 rows to a new database, which must not count towards the
    // drain.
    state.PauseTiming();
    test::TempDir dir;
    auto store = *Store::open(dir.path() / "acars.db");
    ActiveFlight f;
    // The flight is opened on the server first, so the queued rows carry a pirepId that the server
    // itself issued.
    auto start = api->send_request(
        ApiRequest{"POST", "/flights", {}, json::parse(R"({"aircraftId":1,"network":"OFFLINE"})")});
    f.ctx.pirep_id = (*start.value)["pirepId"].get<std::string>();
    for (int i = 0; i < kPositions; ++i) {
      (void)store->outbox_push(
          f.ctx.pirep_id, OutboxKind::Position,
          R"({"at":")" + ms_to_rfc3339(1'700'000'000'000 + i * 5000LL) +
              R"(","lat":39.9,"lon":116.4,"altitudeFt":35000,"agl":34000,"headingDeg":90,)"
              R"("groundSpeedKt":460,"iasKt":280,"verticalFpm":0,"fuelKg":12000,"phase":"CRUISE"})");
    }
    for (int i = 0; i < kEvents; ++i) {
      FlightEvent e;
      e.at = ms_to_rfc3339(1'700'000'000'000 + i * 12000LL);
      e.code = EventCode::Paused;
      e.message = "Paused";
      (void)store->outbox_push(f.ctx.pirep_id, OutboxKind::Event, write_flight_event(e));
    }
    FlightServiceDeps deps;
    deps.api = api;
    auto service = std::make_shared<FlightOperations>(store, deps, std::move(f));
    // The call counter runs on across iterations, because the server outlives them. The difference
    // from this reading gives the requests of one drain.
    const std::size_t before = flights.routes().reports.calls();
    state.ResumeTiming();
    // An error ends this loop just as an emptied queue does, so the row count below has to tell
    // the two apart.
    for (;;) {
      auto more = service->send_reports();
      if (!more.ok() || !*more) break;
    }
    state.PauseTiming();
    // Overwritten on each pass: the reported figure is that of the last iteration.
    requests = static_cast<double>(flights.routes().reports.calls() - before);
    if (*store->outbox_count(service->flight_view()->ctx.pirep_id) != 0)
      state.SkipWithError("rows left in the outbox");
    state.ResumeTiming();
  }
  state.counters["requests"] = requests;
  state.counters["rows"] = kPositions + kEvents;
}
// Wall time is used because a drain mostly waits on HTTP exchanges, which the CPU time of this
// thread would not show.
BENCHMARK(BM_DrainTenThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tarnel
