#pragma once
// The crew session endpoints of the airline server, one blocking call each (run them on the
// blocking pool). The session id goes into every path as one percent-encoded segment, so an
// id holding "/", "?" or ".." can never reach another endpoint.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "api/ice_servers.h"
#include "crew/manager/crew_records.h"

namespace tarnel {

// "/crew/sessions/{id}" followed by `tail` ("", "/signals", ...).
std::string crew_session_path(std::string_view session_id, std::string_view tail = {});

ApiResult<CrewSessionView> create_crew_session(const ApiClient& api,
                                               const std::string& aircraft_title,
                                               const std::string& profile_name,
                                               const std::optional<std::string>& pirep_id,
                                               const std::vector<std::int64_t>& invite_numbers);
ApiResult<CrewMine> fetch_my_crew_sessions(const ApiClient& api);
ApiResult<CrewSessionView> join_crew_session(const ApiClient& api, const std::string& code,
                                             const std::string& aircraft_title,
                                             const std::string& profile_name);
ApiResult<CrewSessionView> fetch_crew_session(const ApiClient& api, std::string_view session_id);
// The raw answer of the signal post: post_signal looks at the status for its retry rule.
ApiResponse send_crew_signal(const ApiClient& api, std::string_view session_id, MemberId to,
                             SignalKind kind, const std::string& payload);
ApiResult<CrewSignals> fetch_crew_signals(const ApiClient& api, std::string_view session_id,
                                          std::int64_t after);
ApiResult<CrewSessionView> send_transfer(const ApiClient& api, std::string_view session_id,
                                         MemberId to);
ApiResult<CrewSessionView> send_seat(const ApiClient& api, std::string_view session_id,
                                     MemberId member, CrewSeat seat);
ApiResult<CrewSessionView> send_crew_pirep(const ApiClient& api, std::string_view session_id,
                                           const std::string& pirep_id);
ApiResult<json::Value> send_link_kind(const ApiClient& api, std::string_view session_id,
                                      bool relayed);
ApiResult<json::Value> send_leave(const ApiClient& api, std::string_view session_id);

}  // namespace tarnel
