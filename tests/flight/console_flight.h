#pragma once
// A whole flight flown through the console program: the stand-in airline (with its
// flight recorder) and the stand-in X-Plane run in this process on 127.0.0.1, the console
// runs as a child process whose clock runs `scale` times faster, and the simulator plays a
// generated Oslo to Bergen flight at the same speed, so the program sees it at its own pace.
//
//   ConsoleFlight f;
//   f.launch();
//   f.sign_in();
//   const std::string pirep = f.start_on_bid();
//   f.fly(1, f.samples.size(), [&](std::size_t played) { /* faults along the way */ });
//   json::Value filed = f.file();
//   f.expect_all_delivered(pirep);
//
// The test binary runs inside a keyring of its own; every console it starts shares it, so a
// console started again after SIGKILL finds the pilot signed in.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../app/console_process.h"
#include "airline/airline.h"
#include "airline/airline_data_routes.h"
#include "airline/flight_routes.h"
#include "base/json.h"
#include "sim/sim_state.h"
#include "temp_dir.h"
#include "xplane/standin_xplane.h"

namespace tarnel::test {

class ConsoleFlight {
 public:
  // 60: an hour of flight in a minute of real time.
  explicit ConsoleFlight(double scale = 60.0);
  ~ConsoleFlight();

  // Starts a console on the flight's folders and timeline (again after kill()).
  void launch();
  // Ends the console at once with SIGKILL.
  void kill();
  // Signs in through the stand-in airline's authorise page and the handed deep link.
  void sign_in();

  // Sends a command and reads until its answer: {"answer":..,"ok":..,"value"|"error":..}.
  // None when no answer came within `timeout`.
  std::optional<json::Value> call(const std::string& cmd, json::Value args = json::Value::object(),
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends a command without waiting for its answer; its id for await().
  std::int64_t send(const std::string& cmd, json::Value args = json::Value::object());
  std::optional<json::Value> await(std::int64_t id, std::chrono::milliseconds timeout);
  // Reads (and drops) what the console wrote, for about `time`.
  void pump(std::chrono::milliseconds time);

  // Puts the aircraft at the gate, waits until the console sees it at the departure
  // airport, fetches the bids and starts the flight on the Oslo to Bergen one. The PIREP id.
  std::string start_on_bid();
  // Plays samples [from, to) at the flight's speed; `along` is called with the number
  // played so far (from `from`) every few milliseconds while the console's output is read.
  // After kill() the flight plays on with no console to see it.
  void fly(std::size_t from, std::size_t to,
           const std::function<void(std::size_t)>& along = nullptr);
  // Waits until the console's flight can be filed (all four block marks) and files it.
  json::Value file(const std::string& notes = "Smooth ride.");
  // Waits until the flight can be filed: the console reads the last samples (engines off,
  // brake set) a moment after they play, longer on a busy machine. False on time-out.
  bool wait_can_file(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Polls get_flight until the console holds no flight.
  bool wait_no_flight(std::chrono::milliseconds timeout);

  // What the server recorded for the flight against what the flight produced:
  // every position and event once (events either in the reports or in the completion),
  // in order, and exactly one completion with block times, fuel, weights and landing.
  // `resendable`: arrivals (indices into flights.arrivals()) whose answer the console may
  // never have read, because it was killed; their rows may come again once.
  void expect_all_delivered(const std::string& pirep, const std::set<std::size_t>& resendable = {});

  // Reads the console's outbox (its SQLite file, as it stands) and remembers every row:
  // the rows that must reach the server. fly(), file() and wait_no_flight() call it often.
  void note_queued();
  // False: note_queued() reads nothing more (rows queued from now on need not arrive).
  bool noting = true;

  // Longest stretch of flight time allowed without a position report, beyond the tracker's
  // own pace (a console killed and started again misses part of the flight).
  std::int64_t gap_allowance_ms = 0;
  // False: such stretches are not bounded at all. At sixty times real time a machine that
  // holds the console back for a second and a half leaves 90 s of its time without a report,
  // so the bound is for tests about the reports' delivery, not for those about other things.
  bool bound_gaps = true;

  const double scale;
  standin::StandinAirline airline;
  standin::AirlineDataRoutes data;
  standin::StandinFlights flights;
  standin::StandinXplane xplane;
  TempDir dir;
  std::vector<SimState> samples;
  std::unique_ptr<ConsoleProcess> console;

 private:
  struct Queued;
  std::unique_ptr<Queued> queued_;
  std::int64_t next_id_ = 1;
  std::int64_t time_start_ms_ = 0;
};

}  // namespace tarnel::test
