#pragma once
// The shape check of a start request (the command's `req` argument).
#include <optional>
#include <string>

#include "base/json.h"

namespace tarnel {

// The error text when `req` is not a start request; none when it is.
std::optional<std::string> check_start_request_shape(const json::Value& req);

}  // namespace tarnel
