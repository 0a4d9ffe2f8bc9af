#pragma once
// How services send a front-end event: the payload is written in the
// caller's thread and delivery never waits. False when nothing was sent (a
// bad event name, or a payload that cannot be written).
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace tarnel {

using EmitEvent =
    std::function<bool(const std::string& name, const std::optional<json::Value>& payload)>;

}  // namespace tarnel
