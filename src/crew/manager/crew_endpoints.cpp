/*
 * Builds the HTTP calls for crew sessions: each function fills a JSON body or query, sends it
 * through post or get, and apart from send_crew_signal decodes the response into its typed result.
 * Calls about one session take their path from crew_session_path, while creating, joining and
 * listing use fixed paths. Nothing is kept between calls, so the caller supplies the session id
 * and the signal cursor each time.
 */
#include "crew/manager/crew_endpoints.h"

#include "base/path_segment.h"

namespace tarnel {
namespace {

// The empty braces are the query: a post carries its arguments in the body alone.
ApiResponse post(const ApiClient& api, std::string path, json::Value body) {
  return api.send_request({"POST", std::move(path), {}, std::move(body)});
}

// The body is nullopt, which differs from the empty object that send_leave posts.
ApiResponse get(const ApiClient& api, std::string path, FormPairs query = {}) {
  return api.send_request({"GET", std::move(path), std::move(query), std::nullopt});
}

}  // namespace

// Only the id is encoded. The tail is appended as given, so its slashes keep separating segments:
// id "a/b" with tail "/seat" gives "/crew/sessions/a%2Fb/seat". Pass fixed text as the tail, not
// outside input.
std::string crew_session_path(std::string_view session_id, std::string_view tail) {
  std::string path = "/crew/sessions/" + encode_path_segment(session_id);
  path += tail;
  return path;
}

ApiResult<CrewSessionView> create_crew_session(const ApiClient& api,
                                               const std::string& aircraft_title,
                                               const std::string& profile_name,
                                               const std::optional<std::string>& pirep_id,
                                               const std::vector<std::int64_t>& invite_numbers) {
  json::Value body = json::Value::object();
  body["aircraftTitle"] = aircraft_title;
  body["profileName"] = profile_name;
  // pirepId is sent as null when there is no PIREP, so the key is present either way.
  body["pirepId"] = pirep_id ? json::Value(*pirep_id) : json::Value(nullptr);
  // The array is created before the loop so that an empty invite list is sent as [] and not left
  // out.
  body["invitePilotNumbers"] = json::Value::array();
  for (std::int64_t n : invite_numbers) body["invitePilotNumbers"].push_back(n);
  return decode_response<CrewSessionView>(post(api, "/crew/sessions", std::move(body)));
}

ApiResult<CrewMine> fetch_my_crew_sessions(const ApiClient& api) {
  return decode_response<CrewMine>(get(api, "/crew/sessions/mine"));
}

// The session is found by its code, sent in the body; the id needed for later calls comes back in
// the view.
ApiResult<CrewSessionView> join_crew_session(const ApiClient& api, const std::string& code,
                                             const std::string& aircraft_title,
                                             const std::string& profile_name) {
  json::Value body = json::Value::object();
  body["code"] = code;
  body["aircraftTitle"] = aircraft_title;
  body["profileName"] = profile_name;
  return decode_response<CrewSessionView>(post(api, "/crew/sessions/join", std::move(body)));
}

ApiResult<CrewSessionView> fetch_crew_session(const ApiClient& api, std::string_view session_id) {
  return decode_response<CrewSessionView>(get(api, crew_session_path(session_id)));
}

// The response is returned undecoded, with its status still readable by the caller.
ApiResponse send_crew_signal(const ApiClient& api, std::string_view session_id, MemberId to,
                             SignalKind kind, const std::string& payload) {
  json::Value body = json::Value::object();
  body["to"] = to;
  body["kind"] = signal_kind_text(kind);
  body["payload"] = payload;
  return post(api, crew_session_path(session_id, "/signals"), std::move(body));
}

// The cursor travels as decimal text in the query: after = 41 sends after=41. The answer brings
// the session view along with the signals, so one poll refreshes both.
ApiResult<CrewSignals> fetch_crew_signals(const ApiClient& api, std::string_view session_id,
                                          std::int64_t after) {
  return decode_response<CrewSignals>(
      get(api, crew_session_path(session_id, "/signals"), {{"after", std::to_string(after)}}));
}

ApiResult<CrewSessionView> send_transfer(const ApiClient& api, std::string_view session_id,
                                         MemberId to) {
  json::Value body = json::Value::object();
  body["to"] = to;
  return decode_response<CrewSessionView>(
      post(api, crew_session_path(session_id, "/transfer"), std::move(body)));
}

// The member whose seat changes goes out as "peerId", unlike the "who" of the page's action, and
// the seat goes out as its word, not its number.
ApiResult<CrewSessionView> send_seat(const ApiClient& api, std::string_view session_id,
                                     MemberId member, CrewSeat seat) {
  json::Value body = json::Value::object();
  body["peerId"] = member;
  body["seat"] = crew_seat_word(seat);
  return decode_response<CrewSessionView>(
      post(api, crew_session_path(session_id, "/seat"), std::move(body)));
}

ApiResult<CrewSessionView> send_crew_pirep(const ApiClient& api, std::string_view session_id,
                                           const std::string& pirep_id) {
  json::Value body = json::Value::object();
  body["pirepId"] = pirep_id;
  return decode_response<CrewSessionView>(
      post(api, crew_session_path(session_id, "/pirep"), std::move(body)));
}

// The answer has no record of its own, so it is kept as plain JSON; the caller still learns
// whether the call failed.
ApiResult<json::Value> send_link_kind(const ApiClient& api, std::string_view session_id,
                                      bool relayed) {
  json::Value body = json::Value::object();
  body["relayed"] = relayed;
  return decode_response<json::Value>(
      post(api, crew_session_path(session_id, "/link"), std::move(body)));
}

ApiResult<json::Value> send_leave(const ApiClient& api, std::string_view session_id) {
  return decode_response<json::Value>(
      post(api, crew_session_path(session_id, "/leave"), json::Value::object()));
}

}  // namespace tarnel
