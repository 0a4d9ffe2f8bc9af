#pragma once
#include <cstdint>
#include <string>

namespace tarnel::crew {

// Why a profile text did not load.
struct ProfileError {
  enum class Kind : std::uint8_t { InvalidToml, DuplicateVar, StepWithoutGet, MissingInclude };
  Kind kind = Kind::InvalidToml;
  // InvalidToml: the reader's description; DuplicateVar, StepWithoutGet: the
  // variable's `get`; MissingInclude: the included name.
  std::string text;

  // "profile is not valid TOML: ...", "variable X is defined twice in one
  // file", "variable X has a step but no readable get", "included module X
  // was not found".
  std::string message() const;

  friend bool operator==(const ProfileError&, const ProfileError&) = default;
};

}  // namespace tarnel::crew
