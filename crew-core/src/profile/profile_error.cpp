/*
 * Builds the text of a load failure by joining fixed words with `text`; a kind outside the enum
 * reads the same as InvalidToml.
 */
#include "crew_core/profile/profile_error.h"

namespace tarnel::crew {

std::string ProfileError::message() const {
  switch (kind) {
    case Kind::InvalidToml:
      return "profile is not valid TOML: " + text;
    case Kind::DuplicateVar:
      return "variable " + text + " is defined twice in one file";
    case Kind::StepWithoutGet:
      return "variable " + text + " has a step but no readable get";
    case Kind::MissingInclude:
      return "included module " + text + " was not found";
  }
  return "profile is not valid TOML: " + text;
}

}  // namespace tarnel::crew
