#pragma once
// The manual clocks of console stations, moved on together in steps of 100 ms. Each step goes
// out only once every console has taken the one before, and no sooner than a given real time
// after it. A console the machine holds back therefore holds back every clock: no station sees
// a peer fall silent for the seconds the peer merely waited for the processor, as on real
// clocks it would, and drops a link that works.
//
//   test::ConsoleStation host(airline, "ann", {.manual_clock = true});
//   test::ConsoleStation member(airline, "bob", {.manual_clock = true});
//   test::MovedClocks clocks({&host, &member});
//   ... host.call("crew_create"), member.call("crew_join", ...) ...
//   ASSERT_TRUE(clocks.links_open({1, 1}));
//   EXPECT_TRUE(clocks.await_session(member, [](const json::Value& s) { ... }));
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "console_station.h"

namespace tarnel::test {

class MovedClocks {
 public:
  static constexpr std::chrono::milliseconds kStep{100};
  // Real time per step while links open: a quarter of real time's pace, so the connect
  // deadline leaves a starved machine four times as long to set up the WebRTC stack and carry
  // the handshake.
  static constexpr std::chrono::milliseconds kSetupStep{400};

  explicit MovedClocks(std::vector<ConsoleStation*> stations) : stations_(std::move(stations)) {}

  // Moves every clock on until `done` holds, at real time's pace; false once the clocks have
  // moved `limit` first. As each step's answer has a bound of its own, so has the wait, however
  // slowly a starved machine lets the clocks move.
  bool move_within(std::chrono::milliseconds limit, const std::function<bool()>& done,
                   std::chrono::milliseconds real_per_step = kStep) {
    const std::int64_t until = now_ms_ + limit.count();
    bool held = false;
    return steps_until([&] { return (held = done()) || now_ms_ >= until; }, real_per_step) && held;
  }

  // Moves every clock on by `by`, at real time's pace.
  bool move(std::chrono::milliseconds by) {
    std::int64_t steps = by / kStep;
    return steps_until([&] { return steps-- <= 0; }, kStep);
  }

  // Moves the clocks at the setup pace until each station's newest status shows its count of
  // links (in the stations' order), all open; false once the clocks have moved `limit`.
  bool links_open(const std::vector<std::size_t>& counts,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return move_within(
        limit,
        [&] {
          for (std::size_t i = 0; i < stations_.size() && i < counts.size(); ++i) {
            const auto& seen = stations_[i]->sessions();
            if (seen.empty() || !console_links_open(seen.back(), counts[i])) return false;
          }
          return true;
        },
        kSetupStep);
  }

  // As ConsoleStation::await_session, the clocks moving meanwhile: the station's newest status
  // or one that comes satisfies `pred` before the clocks have moved `limit`.
  bool await_session(ConsoleStation& station, const std::function<bool(const json::Value&)>& pred,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const std::vector<json::Value>& seen = station.sessions();
    if (!seen.empty() && pred(seen.back())) return true;
    std::size_t read = seen.size();
    return move_within(limit, [&] {
      for (; read < seen.size(); ++read) {
        if (pred(seen[read])) return true;
      }
      return false;
    });
  }

  // Where the clocks stand, in ms since the first station's console started.
  std::int64_t now_ms() const { return now_ms_; }

 private:
  using SteadyClock = std::chrono::steady_clock;

  // Steps until `done` holds; false once a console did not say where its clock stands.
  bool steps_until(const std::function<bool()>& done, std::chrono::milliseconds real_per_step) {
    auto next = SteadyClock::now();
    while (!done()) {
      std::this_thread::sleep_until(next);
      next = SteadyClock::now() + real_per_step;
      if (!step()) return false;
    }
    return true;
  }

  // Moves every console's clock on by one step at once and waits for each to take it.
  bool step() {
    std::vector<std::future<std::optional<ClockReading>>> moved;
    for (ConsoleStation* station : stations_) {
      moved.push_back(
          std::async(std::launch::async, [station] { return station->move_clock(kStep); }));
    }
    bool all = true;
    for (std::size_t i = 0; i < moved.size(); ++i) {
      const std::optional<ClockReading> reading = moved[i].get();
      if (!reading) all = false;
      if (reading && i == 0) now_ms_ = reading->now_ms;
    }
    return all;
  }

  std::vector<ConsoleStation*> stations_;
  std::int64_t now_ms_ = 0;
};

}  // namespace tarnel::test
