// standin-xplane: X-Plane 12's web API on 127.0.0.1 for hand runs.
//
//   standin-xplane [--port N] [--scenario VARIANT [--speed X] [--scaled-updates] [--loop]]
//
// Without a scenario it serves a parked Boeing 737-800 at Zurich whose values
// move a little every 100 ms. With one it plays a generated flight from ZBBB
// to ZYYY (VARIANT: normal, go-around, bounce, touch-and-go, rejected-takeoff,
// diversion, pause, sim-rate-4x, crash, slew, unknown-doors) at X times its
// own pace. Updates go out ten times a second of real time, as X-Plane sends
// them; --scaled-updates sends them ten times a second of the played flight's
// time instead (every 100 ms / X, at most once a millisecond), for a client
// whose clock runs X times faster too (tools/console --time-scale X). Serves
// until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <thread>

#include "scenario/flight_scenario.h"
#include "xplane/standin_xplane.h"

namespace {

using tarnel::scenario::Variant;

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

struct Args {
  std::uint16_t port = 0;
  std::optional<Variant> scenario;
  double speed = 1.0;
  bool scaled_updates = false;
  bool loop = false;
};

std::optional<Args> parse(int argc, char** argv) {
  static const std::map<std::string, Variant> variants{
      {"normal", Variant::Normal},
      {"go-around", Variant::GoAround},
      {"bounce", Variant::Bounce},
      {"touch-and-go", Variant::TouchAndGo},
      {"rejected-takeoff", Variant::RejectedTakeoff},
      {"diversion", Variant::Diversion},
      {"pause", Variant::PauseWithMove},
      {"sim-rate-4x", Variant::SimRate4x},
      {"crash", Variant::Crash},
      {"slew", Variant::Slew},
      {"unknown-doors", Variant::UnknownDoors},
  };
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      const long port = std::strtol(argv[++i], nullptr, 10);
      if (port < 0 || port > 65535) return std::nullopt;
      args.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--scenario" && has_value) {
      const auto found = variants.find(argv[++i]);
      if (found == variants.end()) return std::nullopt;
      args.scenario = found->second;
    } else if (arg == "--speed" && has_value) {
      args.speed = std::strtod(argv[++i], nullptr);
      if (!(args.speed > 0)) return std::nullopt;
    } else if (arg == "--scaled-updates") {
      args.scaled_updates = true;
    } else if (arg == "--loop") {
      args.loop = true;
    } else {
      return std::nullopt;
    }
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse(argc, argv);
  if (!args) {
    std::fprintf(stderr,
                 "usage: standin-xplane [--port N] [--scenario VARIANT [--speed X] "
                 "[--scaled-updates] [--loop]]\n");
    return 2;
  }
  // Blocked before any thread exists, so only the sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  tarnel::standin::StandinXplaneOptions xplane_options{.port = args->port};
  if (args->scenario && args->scaled_updates) {
    xplane_options.push_interval =
        std::max(std::chrono::milliseconds(1),
                 std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::duration<double, std::milli>(100.0 / args->speed)));
  }
  tarnel::standin::StandinXplane xplane(xplane_options);
  std::atomic<bool> done{false};
  std::thread jitter;
  if (args->scenario) {
    tarnel::scenario::Options options;
    options.variant = *args->scenario;
    xplane.play(tarnel::scenario::generate_flight(options).samples,
                {"B738", "B-5678", "Boeing 737-800"}, args->speed, args->loop);
  } else {
    const tarnel::SimAircraft aircraft{"B738", "D-ABCD", "Boeing 737-800"};
    xplane.set_state(parked_at_zurich(), aircraft);
    // Small movements keep updates flowing, as a real cockpit's gauges do.
    jitter = std::thread([&xplane, &done, aircraft] {
      tarnel::SimState state = parked_at_zurich();
      for (int i = 0; !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.fuel_kg = 6500 - i * 0.01;
        state.g_force = 1.0 + ((i % 7) - 3) * 0.001;
        xplane.set_state(state, aircraft);
      }
    });
  }
  // The stand-in's own start: the server and the thread that pushes the 10 Hz updates
  // (the server alone would accept subscriptions and never send a value).
  int code = 0;
  try {
    xplane.start();
    std::printf("standin-xplane listening on %s\n", xplane.server().base_url().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "standin-xplane: %s\n", e.what());
    code = 1;
  }
  done = true;
  if (jitter.joinable()) jitter.join();
  xplane.stop();
  return code;
}
