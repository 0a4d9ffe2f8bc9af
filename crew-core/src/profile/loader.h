#pragma once
// Aircraft profiles: TOML texts compiled into the program, loaded into a
// variable table, and chosen by the simulator's aircraft title.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crew_core/common/result.h"
#include "crew_core/profile/profile.h"
#include "crew_core/profile/profile_error.h"

namespace tarnel::crew {

// Parses one profile text. Included profiles come first, found only among
// the embedded ones; a variable of the file with the same `get` as an
// included one replaces it in place.
Result<Profile, ProfileError> load_profile(std::string_view text);

// The text of the embedded profile named exactly `name`, or nothing.
std::optional<std::string> embedded_profile_text(std::string_view name);

// The names of the embedded profiles, in table order.
std::vector<std::string> embedded_profile_names();

// The profile for a simulator aircraft title: the first embedded profile, in
// table order, one of whose title fragments occurs in the title (ASCII case
// ignored); `generic` when none does.
Profile select_profile(std::string_view title);

}  // namespace tarnel::crew
