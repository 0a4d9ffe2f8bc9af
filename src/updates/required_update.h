#pragma once
// The airline server's verdict on the running client version, and the update-required notice
// it becomes.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tarnel {

inline constexpr const char* kDefaultRequiredMessage = "A required update is available.";

struct RequiredUpdate {
  std::string minimum;  // "" when the server gave none
  std::string message;  // kDefaultRequiredMessage when the server gave none or null

  friend bool operator==(const RequiredUpdate&, const RequiredUpdate&) = default;
};

// Reads the answer of {base}/api/client/status: {"required": bool, "minimum": text or null,
// "message": text or null}, other keys skipped. Outer none: unreadable (not JSON, "required"
// missing, a key twice, a wrong type, trailing text). Inner none: no update required.
std::optional<std::optional<RequiredUpdate>> read_client_status(std::string_view body);

// {"minimum": ..., "message": ...}, both always text.
json::Value serialize_required_update(const RequiredUpdate& notice);

}  // namespace tarnel
