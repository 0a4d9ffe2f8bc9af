// The summary of the crew profile an aircraft title selects.
#include "crew/manager/crew_profiles.h"

#include <cstdint>

#include "crew_core/profile/loader.h"

namespace tarnel {

json::Value profile_info_for_title(const std::string& title) {
  crew::Profile profile = crew::select_profile(title);
  json::Value info = json::Value::object();
  info["name"] = profile.name;
  info["label"] = profile.label;
  info["version"] = profile.version;
  info["varCount"] = static_cast<std::uint64_t>(profile.vars.size());
  info["generic"] = profile.name == "generic";
  return info;
}

}  // namespace tarnel
