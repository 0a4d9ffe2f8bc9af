// bench-seed-flight DIR: a data directory whose store holds a flight in progress from
// ZBBB to ZYYY in the aircraft the stand-in X-Plane flies (its generated flight), so a
// console started on DIR resumes that flight and tracks every sample. The airline server
// is a closed local port: reports queue and retry, and nothing leaves the machine.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "flight/active_flight.h"
#include "store/store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-seed-flight DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "settings.json") << R"({"baseUrlOverride":"http://127.0.0.1:9"})";
  auto store = tarnel::Store::open(dir / "acars.db");
  if (!store.ok()) {
    std::fprintf(stderr, "bench-seed-flight: cannot open the store in %s\n", dir.c_str());
    return 1;
  }
  tarnel::ActiveFlight f;
  f.ctx.pirep_id = "P-BENCH-1";
  f.ctx.callsign = "TRN738";
  f.ctx.flight_number = "TN738";
  f.ctx.dep_icao = "ZBBB";
  f.ctx.arr_icao = "ZYYY";
  f.ctx.aircraft = tarnel::AircraftRef{7, "B-5678", "B738", "B738", "ZBBB", std::nullopt};
  f.ctx.sim_aircraft = "Boeing 737-800";
  f.ctx.network = tarnel::OnlineNetwork::Offline;
  f.ctx.cruise_level = 350;
  f.ctx.started_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  f.tracker = tarnel::make_tracker("ZBBB", "ZYYY", std::nullopt, 350);
  tarnel::save_active_flight(**store, f);
  return 0;
}
