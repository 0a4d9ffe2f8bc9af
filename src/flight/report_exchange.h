#pragma once
// The report exchange with the airline server: the batch posted, the reply
// read, the acknowledgements kept, and the sender's wait after failures.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "flight/active_flight.h"
#include "store/store.h"
#include "tracker/flight_vocabulary.h"

namespace tarnel {

// The most uplink acknowledgements one batch carries.
inline constexpr std::size_t kMaxAcksPerBatch = 50;
// The sender's wait while all goes well.
inline constexpr std::chrono::seconds kQuietWait{15};

struct ReportBatch {
  json::Value body;                // posted as JSON
  std::vector<std::int64_t> seqs;  // every row read, positions first, readable or not
  // Rows left out of the body because their text does not read, with the reason.
  std::vector<std::string> unreadable;
};

// The body of one exchange from the rows read out of the outbox.
ReportBatch make_report_batch(Phase phase, const std::vector<OutboxRow>& positions,
                              const std::vector<OutboxRow>& events,
                              const std::vector<std::string>& acks);

enum class ServerFlightState { InProgress, Cancelled };

struct Uplink {
  std::string id;
  UplinkKind kind = UplinkKind::Telex;
  std::string from;
  std::string body;
  std::string at;
};

struct ReportAck {
  ServerFlightState state = ServerFlightState::InProgress;
  std::vector<Uplink> uplinks;

  // Strict: an object or an array of the three values. Throws json::Error.
  static ReportAck from_json(const json::Value& value);
};

// Removes from `pending` every id equal to one of `sent`, keeping the order of the rest.
void remove_acked(std::vector<std::string>& pending, const std::vector<std::string>& sent);

// Keeps the reply's new uplinks (an id already in the inbox is skipped) and
// owes the server their acknowledgement.
void take_uplinks(ActiveFlight& flight, const std::vector<Uplink>& uplinks,
                  const std::string& received_at);

// The wait after `failures` consecutive failed passes, for a random factor
// `u` in [0.5, 1): 2^min(f,6) seconds times u, within 1 s and 120 s.
std::chrono::milliseconds backoff_delay(std::uint32_t failures, double u);

// "/flights/{pirepId}{tail}" with the id as one encoded path segment.
std::string flight_path(const std::string& pirep_id, std::string_view tail);

}  // namespace tarnel
