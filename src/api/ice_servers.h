#pragma once
// The ICE servers (STUN and TURN) that the airline server hands out for one
// crew session's peer connections. Fetched afresh for every peer connection;
// nothing here keeps, logs or prints them (TURN credentials are secrets).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "base/json.h"

namespace tarnel {

struct CrewIceServer {
  std::vector<std::string> urls;  // may be empty
  std::optional<std::string> username;
  std::optional<std::string> credential;

  // Strict; throws json::Error.
  static CrewIceServer from_json(const json::Value& v);
  json::Value to_json() const;

  friend bool operator==(const CrewIceServer&, const CrewIceServer&) = default;
};

struct CrewIceServers {
  std::vector<CrewIceServer> ice_servers;  // may be empty
  std::int64_t ttl_secs = 0;               // as the server states it, negative included

  // Strict; throws json::Error.
  static CrewIceServers from_json(const json::Value& v);
  json::Value to_json() const;

  friend bool operator==(const CrewIceServers&, const CrewIceServers&) = default;
};

// "/crew/sessions/{id}/ice", the identifier kept to one path segment.
std::string crew_ice_servers_path(std::string_view session_id);

// GET of the session's ICE servers with the pilot's token. Blocks (run it as a
// task).
ApiResult<CrewIceServers> crew_ice_servers(const ApiClient& api, std::string_view session_id);

}  // namespace tarnel
