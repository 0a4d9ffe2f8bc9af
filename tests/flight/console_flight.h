#pragma once
// A whole flight flown through the console program: the stand-in airline (with its
// flight recorder) and the stand-in X-Plane run in this process on 127.0.0.1, the console
// runs as a child process on a clock that this process moves, and the simulator plays a
// generated Oslo to Bergen flight, so the program sees it at its own pace however busy the
// machine is. While a flight plays, the console's clock moves in step with it, sample by
// sample: each sample goes out once the clock stands at its time, and the next waits until
// the console has taken it. Otherwise the clock moves only while the test waits in pump(),
// `scale` times as long as the wait: the time the console takes to start or to answer is none
// of its own.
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
  // 60: an hour of flight in a minute of real time at most.
  explicit ConsoleFlight(double scale = 60.0);
  ~ConsoleFlight();

  // Starts a console on the flight's folders and timeline (again after kill()).
  void launch();
  // Ends the console at once with SIGKILL.
  void kill();
  // Stops the console for `time` of real time, as a busy machine may (SIGSTOP, SIGCONT).
  void stall(std::chrono::milliseconds time);
  // Signs in through the stand-in airline's authorise page and the handed deep link.
  void sign_in();

  // Sends a command and reads until its answer: {"answer":..,"ok":..,"value"|"error":..}.
  // None when no answer came within `timeout`.
  std::optional<json::Value> call(const std::string& cmd, json::Value args = json::Value::object(),
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends a command without waiting for its answer; its id for await().
  std::int64_t send(const std::string& cmd, json::Value args = json::Value::object());
  std::optional<json::Value> await(std::int64_t id, std::chrono::milliseconds timeout);
  // Lets `scale` times `time` of the console's time pass, reading (and dropping) what it
  // writes meanwhile: in steps that the console takes one by one, no faster than `scale`
  // times real time. A busy machine makes it take longer, not less of the console's time.
  void pump(std::chrono::milliseconds time);

  // Puts the aircraft at the gate, waits until the console sees it at the departure
  // airport, fetches the bids and starts the flight on the Oslo to Bergen one. The PIREP id.
  std::string start_on_bid();
  // Plays samples [from, to) in step with the console's clock, no faster than `scale` times
  // their own pace; `along` is called with the number played so far (from `from`) every few
  // milliseconds while the console's output is read. After kill() the flight plays on with no
  // console to see it. The simulator must not be paused meanwhile.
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

  // Miles flown between two samples in the air, the whole flight long.
  double airborne_nm() const;

  // Reads the console's outbox (its SQLite file, as it stands) and remembers every row:
  // the rows that must reach the server. fly(), file() and wait_no_flight() call it often.
  void note_queued();
  // False: note_queued() reads nothing more (rows queued from now on need not arrive).
  bool noting = true;

  // Longest stretch of flight time allowed without a position report, beyond the tracker's
  // own pace (a console killed and started again misses part of the flight).
  std::int64_t gap_allowance_ms = 0;
  // False: such stretches are not bounded at all.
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
  // Moves the console's clock on by `ms` and waits until it has moved, reading its output.
  // False when it did not.
  bool move_clock(std::int64_t ms);

  std::unique_ptr<Queued> queued_;
  std::int64_t next_id_ = 1;
  // The console's wall time is time_start_ms_ + clock_ms_; one started again carries on there.
  std::int64_t time_start_ms_ = 0;
  std::int64_t clock_ms_ = 0;
};

}  // namespace tarnel::test
