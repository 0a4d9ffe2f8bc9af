/*
 * Polls a network's feed in an endless loop, holding the flight lock only at the two ends of a
 * pass. The first visit copies what the pass needs, the download and parsing run unlocked, and the
 * second visit stores the level. The flight can change in between, so the second visit checks it
 * again before apply_level writes. A pass that finds no level leaves the target untouched.
 */
#include "netfeed/netfeed_task.h"

#include <cmath>
#include <utility>

#include "base/runtime.h"
#include "netfeed/feed_reader.h"
#include "netfeed/flight_level.h"

namespace tarnel::netfeed {

const char* const kVatsimFeedUrl = TARNEL_VATSIM_FEED_HOST "/v3/vatsim-data.json";
const char* const kMflyFeedUrl = TARNEL_MFLY_FEED_HOST "/api/v1/data/openfsd-data.json";

namespace {

// Owns copies, because the view's references die with the visit while these values are needed
// across the fetch.
struct PassStart {
  std::string pirep_id;
  std::string callsign;
  std::string url;
  Phase phase = Phase::Preflight;
};

// The visit answers false on every path, since it only reads and nothing needs saving.
std::optional<PassStart> note_flight(ActiveFlightAccess& flights, const NetfeedOptions& options) {
  std::optional<PassStart> start;
  flights.with_active_flight([&](FeedFlightView* flight) {
    if (flight == nullptr || flight->filing) return false;
    const std::string* url = nullptr;
    if (flight->network == "VATSIM") url = &options.vatsim_url;
    if (flight->network == "MFLY") url = &options.mfly_url;
    if (url == nullptr) return false;
    start = PassStart{flight->pirep_id, flight->callsign, *url, flight->phase};
    return false;
  });
  return start;
}

bool fetch_phase(Phase phase) {
  return phase == Phase::Takeoff || phase == Phase::Climb || phase == Phase::Cruise;
}

// Each failure, from a failed request to an unusable altitude text, ends as none, so the caller
// has one case to handle.
std::optional<std::int64_t> level_from(const std::optional<HttpResponse>& response,
                                       const std::string& callsign, std::size_t max_bytes) {
  if (!response || !response->body_complete || response->status < 200 || response->status > 299 ||
      response->body.size() > max_bytes) {
    return std::nullopt;
  }
  std::optional<Feed> feed = read_feed(response->body);
  if (!feed) return std::nullopt;
  const FeedPilot* pilot = find_pilot(*feed, callsign);
  if (pilot == nullptr || !pilot->altitude) return std::nullopt;
  return filed_flight_level(*pilot->altitude);
}

}  // namespace

bool apply_level(std::optional<double>& target_alt_ft, std::int64_t level) {
  // Compares in whole hundreds to avoid needless saves: a target of 34980 rounds to 350 and stays
  // as it is for level 350, while 34940 rounds to 349 and becomes 35000.
  if (target_alt_ft && std::round(*target_alt_ft / 100.0) == static_cast<double>(level)) {
    return false;
  }
  target_alt_ft = static_cast<double>(level) * 100.0;
  return true;
}

boost::asio::awaitable<void> netfeed_task(std::shared_ptr<ActiveFlightAccess> flights,
                                          HttpClient http, std::shared_ptr<Clock> clock,
                                          Runtime* runtime, NetfeedOptions options) {
  for (;;) {
    std::optional<PassStart> start = note_flight(*flights, options);
    if (!start || !fetch_phase(start->phase)) {
      co_await clock->sleep_for(options.idle_wait);
      continue;
    }

    HttpRequest request{.method = "GET", .url = start->url};
    request.headers.emplace_back("Accept", "application/json");
    // The closure owns its client and request, so the blocking call borrows nothing from this
    // coroutine's frame.
    auto fetch = [http, request = std::move(request)] { return http.perform(request); };
    std::optional<HttpResponse> response = co_await runtime->blocking(std::move(fetch));
    std::optional<std::int64_t> level =
        level_from(response, start->callsign, options.max_document_bytes);
    // Frees the downloaded body now; it would otherwise stay in memory through the wait below.
    response.reset();

    if (level) {
      flights->with_active_flight([&](FeedFlightView* flight) {
        // Only the flight this pass was for, and not once it is being filed.
        if (flight == nullptr || flight->pirep_id != start->pirep_id || flight->filing) {
          return false;
        }
        return apply_level(flight->target_alt_ft, *level);
      });
    }
    // Uses the phase noted at the start, even if the flight has moved on since. A failed pass
    // waits just as long, so an unreachable feed is not retried sooner.
    co_await clock->sleep_for(start->phase == Phase::Cruise ? options.cruise_wait
                                                            : options.climb_wait);
  }
}

void start_netfeed(Runtime& runtime, std::shared_ptr<ActiveFlightAccess> flights, HttpClient http,
                   std::shared_ptr<Clock> clock, NetfeedOptions options) {
  runtime.spawn(netfeed_task(std::move(flights), std::move(http), std::move(clock), &runtime,
                             std::move(options)));
}

}  // namespace tarnel::netfeed
