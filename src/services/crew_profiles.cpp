// Which built-in crew profile an aircraft title selects, and its summary.
// Until the sync engine's profile loader exists, the summary comes from the
// built-in table here: names, labels, title patterns and compiled variable
// counts of the nine embedded profiles.
#include "services/crew_profiles.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnel {
namespace {

struct ProfileRow {
  std::string_view name;
  std::string_view label;
  std::vector<std::string_view> titles;
  std::uint64_t var_count;
};

const std::array<ProfileRow, 9>& profiles() {
  static const std::array<ProfileRow, 9> table = {{
      {"generic", "generic", {}, 81},
      {"bbs757", "BlueBird 757-200", {"BlueBird 757"}, 927},
      {"pmdg777", "PMDG 777", {"PMDG 777", "777-300ER", "777-200ER", "777-200LR", "777F"}, 368},
      {"ifly737", "iFly 737 MAX 8", {"737-MAX8"}, 607},
      {"inia350", "iniBuilds A350", {"A350-900", "A350-1000"}, 626},
      {"tlsa346", "ToLiss A346", {"A346"}, 199},
      {"fnxa320", "Fenix A320", {"Fenix"}, 185},
      {"fsla32x", "FSLabs A32X", {"FSLabs"}, 202},
      {"iniglex", "iniBuilds Global 6000", {"Global 6000", "Global Jet", "GLEX"}, 164},
  }};
  return table;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Json profile_info_for_title(const std::string& title) {
  const std::string lowered = ascii_lower(title);
  const ProfileRow* chosen = &profiles()[0];
  for (const auto& row : profiles()) {
    bool match = false;
    for (auto pattern : row.titles)
      if (lowered.find(ascii_lower(pattern)) != std::string::npos) match = true;
    if (match) {
      chosen = &row;
      break;
    }
  }
  Json info = Json::object();
  info["name"] = chosen->name;
  info["label"] = chosen->label;
  info["version"] = 1;
  info["varCount"] = chosen->var_count;
  info["generic"] = chosen->name == "generic";
  return info;
}

}  // namespace tarnel
