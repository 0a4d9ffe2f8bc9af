/*
 * Gives each variable class its lower-case word, with "state" for a number outside the enum, and
 * copies a variable table by value, strings included.
 */
#include "crew_core/profile/profile.h"

namespace tarnel::crew {

std::string_view var_class_name(VarClass c) noexcept {
  switch (c) {
    case VarClass::Physics:
      return "physics";
    case VarClass::Controls:
      return "controls";
    case VarClass::State:
      return "state";
    case VarClass::Bulk:
      return "bulk";
    case VarClass::Event:
      return "event";
  }
  return "state";
}

std::vector<ProfileVar> clone_var_table(const std::vector<ProfileVar>& vars) {
  return vars;
}

}  // namespace tarnel::crew
