#pragma once
#include <cstdint>
#include <string>

namespace tarnel::crew {

// The failure of a simulator operation.
struct SimError {
  enum class Kind : std::uint8_t {
    Unavailable,  // the aircraft has no such variable, or cannot run that code
    Other,        // anything else
  };
  Kind kind = Kind::Other;
  // Unavailable: the variable name or code given; Other: a description.
  std::string text;

  static SimError unavailable(std::string what) { return {Kind::Unavailable, std::move(what)}; }
  static SimError other(std::string description) { return {Kind::Other, std::move(description)}; }

  friend bool operator==(const SimError&, const SimError&) = default;
};

}  // namespace tarnel::crew
