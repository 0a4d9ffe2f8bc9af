// standin-xplane: X-Plane 12's web API on 127.0.0.1 for hand runs.
//
//   standin-xplane [--port N]
//
// Serves a parked Boeing 737-800 at Zurich whose values move a little every
// 100 ms, until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kit/standin_main.h"
#include "xplane/standin_xplane.h"

namespace {

tarnel::SimState parked_at_zurich() {
  tarnel::SimState s;
  s.lat = 47.4583;
  s.lon = 8.5481;
  s.alt_ft = 1416;
  s.press_alt_ft = 1416;
  s.ind_alt_ft = 1416;
  s.agl_ft = 3.2;
  s.heading_true = 282;
  s.on_ground = true;
  s.parking_brake = true;
  s.fuel_kg = 6500;
  s.weight_kg = 62000;
  s.engine_count = 2;
  s.doors_open = true;
  s.sim_rate = 1;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = tarnel::standin::port_from_args(argc, argv);
  if (!port) return 2;
  tarnel::standin::StandinXplane xplane({.port = *port});
  const tarnel::SimAircraft aircraft{"B738", "D-ABCD", "Boeing 737-800"};
  tarnel::SimState state = parked_at_zurich();
  xplane.set_state(state, aircraft);

  // Small movements keep updates flowing, as a real cockpit's gauges do.
  std::atomic<bool> done{false};
  std::thread jitter([&] {
    for (int i = 0; !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      state.fuel_kg = 6500 - i * 0.01;
      state.g_force = 1.0 + ((i % 7) - 3) * 0.001;
      xplane.set_state(state, aircraft);
    }
  });
  const int code = tarnel::standin::serve_until_signal(xplane.server(), "standin-xplane");
  done = true;
  jitter.join();
  return code;
}
