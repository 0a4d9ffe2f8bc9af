#pragma once
// Reads an online network's data feed (VATSIM v3 shape) in one streaming pass, keeping only
// each connected pilot's callsign and the altitude of the filed flight plan. Every other key
// at every level is skipped without being stored, so memory stays near the size of what is
// kept, not the size of the document.
//
//   std::optional<Feed> feed = read_feed(body);         // none: unreadable
//   const FeedPilot* p = find_pilot(*feed, "BAW32");    // first match, any ASCII case
//
// Unreadable: not JSON, text after the value, a top-level value that is not an object,
// "pilots" / "callsign" / "flight_plan" / "altitude" given twice in one object or holding
// another JSON type than theirs (a list, a text, an object or null, a text).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::netfeed {

struct FeedPilot {
  std::string callsign;                 // empty when absent
  std::optional<std::string> altitude;  // none without a flight plan; "" when the plan has none
};

struct Feed {
  std::vector<FeedPilot> pilots;  // in document order; empty when absent
};

std::optional<Feed> read_feed(std::string_view document);

// The first pilot whose callsign, blanks removed, equals `callsign` ignoring ASCII case.
const FeedPilot* find_pilot(const Feed& feed, std::string_view callsign);

}  // namespace tarnel::netfeed
