#pragma once
#include <string>

#include "app_json.h"

namespace tarnel {

// The ProfileInfo {name, label, version, varCount, generic} of the built-in
// crew profile chosen for an aircraft title (the generic one when no other
// matches).
Json profile_info_for_title(const std::string& title);

}  // namespace tarnel
