/*
 * Checks a start request's JSON field by field and returns the first problem as text, or nothing
 * when it passes. The checks run in a fixed order, so a request with several faults reports just
 * one. Once the shape holds, a trial run of read_start_request catches what the field checks let
 * through.
 */
#include "flight/start_request.h"

#include <cstdint>
#include <limits>

#include "base/json_strict.h"
#include "flight/flight_start.h"

namespace tarnel {
namespace {

// Unsigned values are compared first because is_number_integer is also true for them:
// 9223372036854775808 is one past the signed maximum and is refused here, as is a fraction such as
// 3.5.
bool is_i64(const json::Value& v) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return v.is_number_integer();
}

}  // namespace

std::optional<std::string> check_start_request_shape(const json::Value& req) {
  if (!req.is_object()) return "expected an object, got " + std::string(json_kind(req));
  auto text_or_null = [&](const char* key) -> std::optional<std::string> {
    auto it = req.find(key);
    if (it == req.end() || it->is_null() || it->is_string()) return std::nullopt;
    return std::string("\"") + key + "\" must be a string or null";
  };
  auto int_or_null = [&](const char* key) -> std::optional<std::string> {
    auto it = req.find(key);
    if (it == req.end() || it->is_null() || is_i64(*it)) return std::nullopt;
    return std::string("\"") + key + "\" must be a whole number or null";
  };
  for (const char* key : {"ofpId", "gate", "altIcao", "schedOut", "schedIn", "route"})
    if (auto e = text_or_null(key)) return e;
  for (const char* key : {"bidId", "plannedFuelKg", "cruiseLevel"})
    if (auto e = int_or_null(key)) return e;
  // The contains test must come before the lookup, since req is const and cannot gain a missing
  // key.
  auto aircraft = req.find("aircraft");
  if (aircraft == req.end() || !aircraft->is_object() || !aircraft->contains("id") ||
      !is_i64((*aircraft)["id"])) {
    return std::string("\"aircraft\" must be an aircraft with an \"id\"");
  }
  auto network = req.find("network");
  if (network == req.end() || !(*network == "OFFLINE" || *network == "VATSIM" ||
                                *network == "PILOTEDGE" || *network == "MFLY")) {
    return std::string("\"network\" must be OFFLINE, VATSIM, PILOTEDGE or MFLY");
  }
  auto dep = req.find("depIcao");
  if (dep == req.end() || !dep->is_string()) return std::string("\"depIcao\" must be a string");
  if (auto charter = req.find("charter"); charter != req.end() && !charter->is_null()) {
    if (!charter->is_object() || !charter->contains("depIcao") ||
        !(*charter)["depIcao"].is_string() || !charter->contains("arrIcao") ||
        !(*charter)["arrIcao"].is_string()) {
      return std::string("\"charter\" must name depIcao and arrIcao");
    }
  }
  // Absent is fine but null is not, unlike charter above.
  if (auto priv = req.find("private"); priv != req.end() && !priv->is_boolean())
    return std::string("\"private\" must be a boolean");
  // The value read is dropped; a json::Error is what matters, and its text becomes the answer.
  try {
    (void)read_start_request(req);
  } catch (const json::Error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace tarnel
