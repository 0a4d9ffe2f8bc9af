#pragma once
// The traffic feed task: while a flight flown on VATSIM or MFLY is in its takeoff, climb or
// cruise, it reads that network's public data feed, finds the pilot by callsign and gives the
// filed cruise level to the tracker as the flight's target altitude.
//
//   start_netfeed(runtime, flights, http, clock, NetfeedOptions{});
//
// One pass: read the flight under its lock; outside the three phases, on another network or
// while filing, wait 30 s; otherwise fetch, match, write, and wait 300 s after a pass noted in
// cruise, 60 s after one noted in takeoff or climb. The level is written only into the flight
// the pass started with (same PIREP id) and only while it is not being filed, so a level
// found for one flight never lands in the next one.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/http_client.h"
#include "base/clock.h"
#include "netfeed/feed_flight.h"

namespace tarnel {
class Runtime;
}

namespace tarnel::netfeed {

extern const char* const kVatsimFeedUrl;
extern const char* const kMflyFeedUrl;

struct NetfeedOptions {
  std::string vatsim_url = kVatsimFeedUrl;
  std::string mfly_url = kMflyFeedUrl;
  // A bigger document is not read (the shared client has its own cap too).
  std::size_t max_document_bytes = 16 * 1024 * 1024;
  std::chrono::seconds idle_wait{30};
  std::chrono::seconds climb_wait{60};
  std::chrono::seconds cruise_wait{300};
};

// Runs forever. `runtime` serves the blocking HTTP calls; the task must run on it (a
// runtime outlives its tasks).
boost::asio::awaitable<void> netfeed_task(std::shared_ptr<ActiveFlightAccess> flights,
                                          HttpClient http, std::shared_ptr<Clock> clock,
                                          Runtime* runtime, NetfeedOptions options);

void start_netfeed(Runtime& runtime, std::shared_ptr<ActiveFlightAccess> flights, HttpClient http,
                   std::shared_ptr<Clock> clock, NetfeedOptions options = {});

// True (and the flight changed) when `level` differs from the stored target: absent, or the
// target in hundreds of feet, rounded half away from zero, is another number.
bool apply_level(std::optional<double>& target_alt_ft, std::int64_t level);

}  // namespace tarnel::netfeed
