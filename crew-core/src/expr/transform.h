#pragma once
// The small infix language of a variable's `transform`: numbers, the input
// `value`, arithmetic, comparisons, logic, a choice operator and a few
// functions. Read and evaluated in one pass, with no tree; every call reads
// the text anew.
#include <string_view>

#include "crew_core/common/result.h"
#include "crew_core/expr/expr_error.h"

namespace tarnel::crew {

// Nested parentheses, unary operators, choices and function calls beyond this
// depth are refused as a syntax error rather than exhausting the stack.
inline constexpr int kMaxExprDepth = 200;

Result<double, ExprError> evaluate_transform(std::string_view text, double value);

}  // namespace tarnel::crew
