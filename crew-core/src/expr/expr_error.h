#pragma once
// Why a transform expression could not produce a value.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnel::crew {

struct ExprError {
  enum class Kind : std::uint8_t { Syntax, UnknownIdentifier, DivisionByZero, Arity };
  Kind kind = Kind::Syntax;
  // Syntax: the inner text ("bad number 1..2"); UnknownIdentifier and Arity:
  // the name.
  std::string text;
  // Arity: the number of arguments the function takes.
  std::size_t expected = 0;

  static ExprError syntax(std::string inner) { return {Kind::Syntax, std::move(inner), 0}; }
  static ExprError unknown_identifier(std::string name) {
    return {Kind::UnknownIdentifier, std::move(name), 0};
  }
  static ExprError division_by_zero() { return {Kind::DivisionByZero, {}, 0}; }
  static ExprError arity(std::string name, std::size_t n) {
    return {Kind::Arity, std::move(name), n};
  }

  // "syntax error: ...", "unknown identifier foo", "division by zero",
  // "abs takes 1 arguments".
  std::string message() const;

  friend bool operator==(const ExprError&, const ExprError&) = default;
};

}  // namespace tarnel::crew
