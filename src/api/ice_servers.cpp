/*
 * Turns the server's ICE answer into typed values and back, and fetches it for one session. The
 * fetch builds the path, sends a GET without a body through the API client and has decode_response
 * turn the result into a CrewIceServers. Both from_json functions must use the key names that
 * to_json writes, or a written value could not be read back.
 */
#include "api/ice_servers.h"

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/path_segment.h"

namespace tarnel {

CrewIceServer CrewIceServer::from_json(const json::Value& v) {
  json::ObjectReader r(v, "CrewIceServer");
  CrewIceServer s;
  s.urls = r.required<std::vector<std::string>>("urls");
  s.username = r.optional<std::string>("username");
  s.credential = r.optional<std::string>("credential");
  return s;
}

json::Value CrewIceServer::to_json() const {
  return json::ObjectWriter()
      .add("urls", urls)
      .add("username", username)
      .add("credential", credential)
      .take();
}

CrewIceServers CrewIceServers::from_json(const json::Value& v) {
  json::ObjectReader r(v, "CrewIceServers");
  CrewIceServers s;
  s.ice_servers = r.required<std::vector<CrewIceServer>>("iceServers");
  s.ttl_secs = r.required<std::int64_t>("ttlSecs");
  return s;
}

json::Value CrewIceServers::to_json() const {
  return json::ObjectWriter().add("iceServers", ice_servers).add("ttlSecs", ttl_secs).take();
}

std::string crew_ice_servers_path(std::string_view session_id) {
  // Only the identifier is encoded: the slash in one such as "a/b" would otherwise add a segment
  // and address another resource.
  return "/crew/sessions/" + encode_path_segment(session_id) + "/ice";
}

ApiResult<CrewIceServers> crew_ice_servers(const ApiClient& api, std::string_view session_id) {
  return decode_response<CrewIceServers>(
      api.send_request({"GET", crew_ice_servers_path(session_id), {}, std::nullopt}));
}

}  // namespace tarnel
