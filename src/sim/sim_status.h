#pragma once
// What the pilot sees of the simulator link (payload of the "sim" event, the
// answer of get_sim), and the hub's bookkeeping that it is built from: the
// last status and aircraft identity per simulator, the active simulator and
// its latest sample.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "sim/sim_event.h"
#include "sim/sim_state.h"

namespace tarnel {

struct SimStatus {
  std::optional<Simulator> active;
  std::vector<SimLink> statuses;  // "MSFS" before "XPLANE"
  std::optional<SimAircraft> info;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<bool> on_ground;
  std::optional<std::string> nearest_icao;
  std::optional<double> nearest_nm;  // one decimal

  // {"active","statuses":[{"sim","state","message"}],"info":{"aircraftIcao","tail","title"},
  //  "lat","lon","onGround","nearestIcao","nearestNm"}; absent values as null.
  json::Value to_json() const;
};

// The airport nearest to a position: code and distance in nautical miles.
struct NearestPlace {
  std::string icao;
  double distance_nm = 0;
};
using NearestFn = std::function<std::optional<NearestPlace>(double lat, double lon)>;

// The latest sample of the active simulator with its identity.
struct SimSnapshot {
  SimState state;
  Simulator sim = Simulator::Xplane;
  SimAircraft aircraft;  // three empty texts when the simulator sent none
};

// The hub's state of the simulator links. Not locked: the hub holds its own lock.
class SimBoard {
 public:
  // A status message. Answers whether the simulator's "connected" state
  // changed (a flight then logs "Connected to ..." or "Lost connection to ...").
  bool on_status(const SimLink& link);
  void on_aircraft(Simulator sim, SimAircraft aircraft);
  // A sample: kept only when it comes from the active simulator. `tick` is
  // set when a second of sample wall clock passed since the last tick.
  struct SampleOutcome {
    bool accepted = false;
    bool tick = false;
  };
  SampleOutcome on_sample(Simulator sim, const SimState& state);

  SimStatus status(const NearestFn& nearest = {}) const;
  std::optional<SimSnapshot> snapshot() const;
  const SimAircraft* aircraft_of(Simulator sim) const;

 private:
  std::map<Simulator, SimLink> links_;  // Msfs sorts before Xplane
  std::map<Simulator, SimAircraft> aircraft_;
  std::int64_t last_tick_ms_ = 0;
  std::optional<SimState> latest_;
  std::optional<Simulator> active_;
};

// "X-Plane" or "Microsoft Flight Simulator".
std::string_view simulator_label(Simulator sim);

}  // namespace tarnel
