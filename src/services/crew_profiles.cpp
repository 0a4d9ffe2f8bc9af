// The summary of the crew profile an aircraft title selects.
#include "services/crew_profiles.h"

#include <cstdint>

#include "profile/loader.h"

namespace tarnel {

Json profile_info_for_title(const std::string& title) {
  crew::Profile profile = crew::select_profile(title);
  Json info = Json::object();
  info["name"] = profile.name;
  info["label"] = profile.label;
  info["version"] = profile.version;
  info["varCount"] = static_cast<std::uint64_t>(profile.vars.size());
  info["generic"] = profile.name == "generic";
  return info;
}

}  // namespace tarnel
