/*
 * Turns an ExprError into its message, using only the fields that its kind fills.
 */
#include "crew_core/expr/expr_error.h"

namespace tarnel::crew {

std::string ExprError::message() const {
  switch (kind) {
    case Kind::Syntax:
      return "syntax error: " + text;
    case Kind::UnknownIdentifier:
      return "unknown identifier " + text;
    case Kind::DivisionByZero:
      return "division by zero";
    case Kind::Arity:
      return text + " takes " + std::to_string(expected) + " arguments";
  }
  // Reached only when kind holds a value outside the enumeration.
  return "syntax error: " + text;
}

}  // namespace tarnel::crew
