/*
 * Turns the server's client status answer into an optional notice, and a notice into JSON for the
 * front end.
 */
#include "updates/required_update.h"

#include "base/json_reader.h"

namespace tarnel {

std::optional<std::optional<RequiredUpdate>> read_client_status(std::string_view body) {
  try {
    json::Value doc = json::parse(body);
    json::ObjectReader r(doc, "ClientStatus");
    const bool required = r.required<bool>("required");
    std::optional<std::string> minimum = r.optional<std::string>("minimum");
    std::optional<std::string> message = r.optional<std::string>("message");
    // The typed empty optional fills the outer one, meaning "read, nothing required". A plain
    // std::nullopt here would empty the outer one and report the answer as unreadable.
    if (!required) return std::optional<RequiredUpdate>();
    return std::optional<RequiredUpdate>(RequiredUpdate{
        minimum.value_or(std::string()), message.value_or(std::string(kDefaultRequiredMessage))});
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

json::Value serialize_required_update(const RequiredUpdate& notice) {
  json::Value out = json::Value::object();
  out["minimum"] = notice.minimum;
  out["message"] = notice.message;
  return out;
}

}  // namespace tarnel
