#pragma once
// The X-Plane web API's texts, without any I/O: the capabilities answer and
// the version choice, the dataref lookup's request and answer, the
// subscription message and the value updates.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sim/xplane/dataref_values.h"

namespace tarnel {

struct Capabilities {
  std::string api_version;                    // "v2" or "v1"
  std::optional<std::string> xplane_version;  // unknown when absent or null
};

// Reads the body of GET /api/capabilities strictly; nullopt when unreadable.
// The API version is "v2" when some element of "versions" is exactly "v2".
std::optional<Capabilities> read_capabilities(std::string_view body);

// "Connected to X-Plane" plus " " and the version when it is known.
std::string connected_message(const std::optional<std::string>& xplane_version);

using DatarefIds = std::map<std::string, std::uint64_t, std::less<>>;

// Path and query of one lookup: /api/{version}/datarefs?filter%5Bname%5D=...&fields=id%2Cname
std::string lookup_target(std::string_view version, std::span<const std::string_view> names);
// Reads a 200 lookup answer strictly; a name given twice keeps the later id.
std::optional<DatarefIds> read_dataref_list(std::string_view body);

// The first required DATAREFS entry (table order) without an id, or nullptr.
const DatarefSpec* first_missing_required(const DatarefIds& ids);

using IdsToKeys = std::unordered_map<std::uint64_t, std::uint8_t>;

struct Subscription {
  std::string text;  // the one text message sent after opening the WebSocket
  IdsToKeys ids_to_keys;
};
// Every DATAREFS entry with an id, in table order.
Subscription build_subscription(const DatarefIds& ids);

// An update key: white space trimmed, an optional "+", then decimal digits
// that fit in 64 bits.
std::optional<std::uint64_t> parse_update_key(std::string_view key);

enum class WsTextKind { Ignored, Update };
// Handles one WebSocket text message. A "dataref_update_values" message merges
// its known ids into `values` and answers Update (also when it carries no
// "data"); everything else answers Ignored and changes nothing.
WsTextKind handle_ws_text(std::string_view text, const IdsToKeys& ids_to_keys,
                          DatarefValues& values);

}  // namespace tarnel
