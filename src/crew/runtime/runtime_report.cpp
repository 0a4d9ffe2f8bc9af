/*
 * Turns a runtime report into the JSON object shown to the page, keeping the links in the report's
 * order.
 */
#include "crew/runtime/runtime_report.h"

namespace tarnel {

json::Value runtime_report_json(const RuntimeReport& report) {
  json::Value out = json::Value::object();
  // The engine gives its status as JSON text; parsing it nests it as an object instead of a quoted
  // string.
  out["engine"] = json::parse(crew::engine_status_json(report.engine));
  json::Value links = json::Value::array();
  for (const auto& link : report.links) {
    json::Value entry = json::Value::object();
    entry["peer"] = link.peer;
    entry["kind"] = std::string(link_kind_text(link.kind));
    // Null keeps an unmeasured round trip apart from a measured 0 ms.
    entry["rttMs"] = link.rtt_ms ? json::Value(*link.rtt_ms) : json::Value(nullptr);
    entry["open"] = link.open;
    links.push_back(std::move(entry));
  }
  out["links"] = std::move(links);
  out["ended"] = report.ended;
  out["error"] = report.error ? json::Value(*report.error) : json::Value(nullptr);
  out["simWarning"] = report.sim_warning ? json::Value(*report.sim_warning) : json::Value(nullptr);
  return out;
}

}  // namespace tarnel
