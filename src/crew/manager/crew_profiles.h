#pragma once
#include <string>

#include "base/json_strict.h"

namespace tarnel {

// The ProfileInfo {name, label, version, varCount, generic} of the built-in
// crew profile chosen for an aircraft title (the generic one when no other
// matches).
json::Value profile_info_for_title(const std::string& title);

}  // namespace tarnel
