/*
 * Evaluates a transform text for one input value. tokenize first cuts the whole text into tokens,
 * then Evaluator walks them with one method per precedence level, from choice (loosest) down
 * through or_chain, and_chain, comparison, sum, product and unary to primary. Each method leaves
 * its result in an out parameter, advances the shared position pos_ and returns false on failure,
 * which its callers pass straight up to run. Parentheses and function arguments re-enter at
 * choice, and depth_ bounds that recursion.
 */
#include "crew_core/expr/transform.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::crew {

namespace {

enum class TokenKind { Num, Ident, Op, LParen, RParen, Comma, Question, Colon };

// The text is a view into the expression being read, so a token must not outlive that string.
struct Token {
  TokenKind kind;
  double number = 0;
  std::string_view text;  // Ident and Op
};

std::string_view kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::Num:
      return "Num";
    case TokenKind::Ident:
      return "Ident";
    case TokenKind::Op:
      return "Op";
    case TokenKind::LParen:
      return "LParen";
    case TokenKind::RParen:
      return "RParen";
    case TokenKind::Comma:
      return "Comma";
    case TokenKind::Question:
      return "Question";
    case TokenKind::Colon:
      return "Colon";
  }
  return "Token";
}

// Shortest text that reads back as the same double, with ".0" on whole numbers.
std::string number_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, end);
  // Only digits and a sign means a whole number, so 2 becomes 2.0. Forms such as 1e+30 or inf
  // contain other characters and stay as they are.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The debug form used in messages: Num(2.0), Ident("foo"), Op("*"), RParen.
std::string debug_form(const Token& t) {
  std::string out(kind_name(t.kind));
  switch (t.kind) {
    case TokenKind::Num:
      return out + "(" + number_text(t.number) + ")";
    case TokenKind::Ident:
    case TokenKind::Op:
      return out + "(" + quoted(t.text) + ")";
    default:
      return out;
  }
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One character of the text for a message: a whole UTF-8 sequence when one
// starts here, else the byte in \x form.
std::string character_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // Length 0 marks a byte that cannot start a UTF-8 sequence: a continuation byte, 0xC0, 0xC1 or
  // anything above 0xF4.
  std::size_t len = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
  if (len > 0 && i + len <= text.size()) {
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      ok = ok && c >= 0x80 && c <= 0xBF;
    }
    // A sequence cut short by the end of the text or broken by a wrong byte falls through to the
    // \x form, so the message never contains half a character.
    if (ok) return std::string(text.substr(i, len));
  }
  static const char* hex = "0123456789abcdef";
  return std::string("\\x") + hex[lead >> 4] + hex[lead & 15];
}

// Reads a run of digits and points as a decimal number.
std::optional<double> parse_number(std::string_view run) {
  double value = 0;
  const char* first = run.data();
  const char* last = run.data() + run.size();
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  // from_chars stops at the second point of 1..2 and at the start of a lone point. Requiring the
  // whole run to be consumed refuses both.
  if (ptr != last) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value untouched: too large is infinite, too
    // small (only zeros before the point) is zero.
    const std::string_view whole = run.substr(0, run.find('.'));
    return whole.find_first_not_of('0') == std::string_view::npos
               ? 0.0
               : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Stops at the first character that fits no token. An empty or blank text gives an empty list,
// which primary later reports as an unexpected end.
Result<std::vector<Token>, ExprError> tokenize(std::string_view s) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    switch (c) {
      case '(':
        tokens.push_back({TokenKind::LParen});
        ++i;
        continue;
      case ')':
        tokens.push_back({TokenKind::RParen});
        ++i;
        continue;
      case ',':
        tokens.push_back({TokenKind::Comma});
        ++i;
        continue;
      case '?':
        tokens.push_back({TokenKind::Question});
        ++i;
        continue;
      case ':':
        tokens.push_back({TokenKind::Colon});
        ++i;
        continue;
      default:
        break;
    }
    // A sign or exponent is not part of a number. -3 becomes an operator and a number, and 1e5
    // becomes the number 1 followed by the identifier e5, which the evaluator refuses.
    if (is_digit(c) || c == '.') {
      std::size_t j = i;
      while (j < s.size() && (is_digit(s[j]) || s[j] == '.')) ++j;
      const std::string_view run = s.substr(i, j - i);
      auto number = parse_number(run);
      if (!number) return fail(ExprError::syntax("bad number " + std::string(run)));
      tokens.push_back({TokenKind::Num, *number});
      i = j;
      continue;
    }
    if (is_alpha(c) || c == '_') {
      std::size_t j = i;
      while (j < s.size() && (is_alpha(s[j]) || is_digit(s[j]) || s[j] == '_')) ++j;
      tokens.push_back({TokenKind::Ident, 0, s.substr(i, j - i)});
      i = j;
      continue;
    }
    // Two-character operators are tried first, or <= would be split at the < and fail on the =. A
    // single =, & or | matches neither list and is an unexpected character.
    if (s.size() - i >= 2) {
      const std::string_view two = s.substr(i, 2);
      if (two == "<=" || two == ">=" || two == "==" || two == "!=" || two == "&&" || two == "||") {
        tokens.push_back({TokenKind::Op, 0, two});
        i += 2;
        continue;
      }
    }
    if (std::string_view("!%*+-/<>").find(c) != std::string_view::npos) {
      tokens.push_back({TokenKind::Op, 0, s.substr(i, 1)});
      ++i;
      continue;
    }
    return fail(ExprError::syntax("unexpected character " + character_at(s, i)));
  }
  return tokens;
}

// Recursive descent that evaluates as it reads. Each rule returns false once
// an error is recorded; the first error in reading order is the answer.
class Evaluator {
 public:
  Evaluator(const std::vector<Token>& tokens, double value) : t_(tokens), value_(value) {}

  Result<double, ExprError> run() {
    double out = 0;
    // Every rule that returns false has gone through error(), so error_ holds a value here.
    if (!choice(out)) return fail(std::move(*error_));
    // The rules stop at the first token they cannot use. For the text 1 2, choice succeeds with 1
    // and this check reports Num(2.0).
    if (pos_ < t_.size()) return fail(ExprError::syntax("unexpected " + debug_form(t_[pos_])));
    return out;
  }

 private:
  // Counts one level for as long as the calling method runs and gives it back on every return
  // path, so nesting adds up but operands side by side do not.
  struct DepthGuard {
    explicit DepthGuard(int& d) : depth(++d) {}
    ~DepthGuard() { --depth; }
    int& depth;
  };

  bool error(ExprError e) {
    error_ = std::move(e);
    return false;
  }
  bool too_deep() { return error(ExprError::syntax("expression is nested too deeply")); }
  const Token* peek() const { return pos_ < t_.size() ? &t_[pos_] : nullptr; }
  bool peek_is(TokenKind kind) const { return peek() && peek()->kind == kind; }
  bool peek_op(std::string_view op) const { return peek_is(TokenKind::Op) && peek()->text == op; }
  // Moves past the token only when it matches.
  bool expect(TokenKind kind) {
    if (!peek_is(kind)) return error(ExprError::syntax("expected " + std::string(kind_name(kind))));
    ++pos_;
    return true;
  }

  // Shares depth_ with unary, so each pair of parentheses costs two levels. A number inside 99
  // pairs reaches exactly 200 and is accepted; with 100 pairs it is refused.
  bool choice(double& out) {
    DepthGuard guard(depth_);
    if (depth_ > kMaxExprDepth) return too_deep();
    double condition = 0;
    if (!or_chain(condition)) return false;
    if (!peek_is(TokenKind::Question)) {
      out = condition;
      return true;
    }
    ++pos_;
    // Both branches are read and evaluated, whichever is chosen.
    double first = 0, second = 0;
    // An error in the branch not chosen still fails the whole expression: value ? 1/value : 0
    // reports a division by zero when value is 0. The recursion after the colon makes a ? b : c ?
    // d : e group as a ? b : (c ? d : e).
    if (!choice(first) || !expect(TokenKind::Colon) || !choice(second)) return false;
    out = condition != 0 ? first : second;  // NaN counts as not 0
    return true;
  }

  // A single operand passes through unchanged; only an actual || reduces the result to 1 or 0, so
  // 3 stays 3 but 3 || 0 is 1. The right side is always evaluated, even when the left already
  // decides, because reading and evaluating are the same step.
  bool or_chain(double& out) {
    if (!and_chain(out)) return false;
    while (peek_op("||")) {
      ++pos_;
      double rhs = 0;
      if (!and_chain(rhs)) return false;
      out = (out != 0 || rhs != 0) ? 1 : 0;
    }
    return true;
  }

  bool and_chain(double& out) {
    if (!comparison(out)) return false;
    while (peek_op("&&")) {
      ++pos_;
      double rhs = 0;
      if (!comparison(rhs)) return false;
      // Tests against 0 rather than for truth, so NaN counts as true here too.
      out = (out == 0 || rhs == 0) ? 0 : 1;
    }
    return true;
  }

  bool comparison(double& out) {
    if (!sum(out)) return false;
    // At most one comparison is taken per level. In 1 < 2 < 3 the second < is left over and ends
    // as an unexpected token; (1 < 2) < 3 is accepted.
    if (!peek_is(TokenKind::Op)) return true;
    const std::string_view op = peek()->text;
    if (op != "<" && op != ">" && op != "<=" && op != ">=" && op != "==" && op != "!=") return true;
    ++pos_;
    double rhs = 0;
    if (!sum(rhs)) return false;
    bool r = false;
    if (op == "<") r = out < rhs;
    if (op == ">") r = out > rhs;
    if (op == "<=") r = out <= rhs;
    if (op == ">=") r = out >= rhs;
    if (op == "==") r = out == rhs;
    if (op == "!=") r = out != rhs;
    out = r ? 1 : 0;
    return true;
  }

  bool sum(double& out) {
    if (!product(out)) return false;
    // Looping instead of recursing groups from the left: 10 - 4 - 3 is 6 - 3 = 3, not 10 - 1.
    while (peek_op("+") || peek_op("-")) {
      const bool plus = peek()->text == "+";
      ++pos_;
      double rhs = 0;
      if (!product(rhs)) return false;
      out = plus ? out + rhs : out - rhs;
    }
    return true;
  }

  bool product(double& out) {
    if (!unary(out)) return false;
    while (peek_op("*") || peek_op("/") || peek_op("%")) {
      const char op = peek()->text[0];
      ++pos_;
      double rhs = 0;
      if (!unary(rhs)) return false;
      if (op == '*') {
        out *= rhs;
        continue;
      }
      if (rhs == 0) return error(ExprError::division_by_zero());  // -0.0 too; NaN passes
      // The remainder takes the sign of the left operand: -7 % 3 is -1.
      out = op == '/' ? out / rhs : std::fmod(out, rhs);
    }
    return true;
  }

  // Binds tighter than any binary operator, so !value > 5 compares the 0 or 1 from !value with 5.
  // Signs may be stacked, and each one costs a level of depth.
  bool unary(double& out) {
    DepthGuard guard(depth_);
    if (depth_ > kMaxExprDepth) return too_deep();
    if (peek_op("-")) {
      ++pos_;
      if (!unary(out)) return false;
      out = -out;
      return true;
    }
    if (peek_op("!")) {
      ++pos_;
      if (!unary(out)) return false;
      out = out == 0 ? 1 : 0;
      return true;
    }
    return primary(out);
  }

  bool primary(double& out) {
    const Token* t = peek();
    if (!t) return error(ExprError::syntax("unexpected end of expression"));
    switch (t->kind) {
      case TokenKind::Num:
        ++pos_;
        out = t->number;
        return true;
      case TokenKind::Ident:
        return identifier(out);
      case TokenKind::LParen:
        ++pos_;
        // A full expression is allowed inside, since parentheses restart at the loosest level.
        return choice(out) && expect(TokenKind::RParen);
      default:
        return error(ExprError::syntax("unexpected " + debug_form(*t)));
    }
  }

  bool identifier(double& out) {
    const std::string_view name = t_[pos_].text;
    ++pos_;
    // The input is matched before any call is looked for, so in value(1) the parenthesis is left
    // over and refused.
    if (name == "value") {
      out = value_;
      return true;
    }
    // A function name without parentheses is reported as unknown as well, abs included.
    if (!peek_is(TokenKind::LParen)) return error(ExprError::unknown_identifier(std::string(name)));
    ++pos_;
    std::vector<double> args;
    // An empty list goes on to apply, where abs() fails on its argument count. A trailing comma,
    // as in min(1,), instead fails in primary on the closing parenthesis.
    if (peek_is(TokenKind::RParen)) {
      ++pos_;
    } else {
      while (true) {
        double arg = 0;
        if (!choice(arg)) return false;
        args.push_back(arg);
        if (peek_is(TokenKind::Comma)) {
          ++pos_;
          continue;
        }
        if (peek_is(TokenKind::RParen)) {
          ++pos_;
          break;
        }
        return error(ExprError::syntax("expected Comma"));
      }
    }
    return apply(name, args, out);
  }

  // The name is checked only after the arguments have been evaluated, so foo(1/0) reports the
  // division and not foo.
  bool apply(std::string_view name, const std::vector<double>& a, double& out) {
    std::size_t want = 0;
    if (name == "abs" || name == "ceil" || name == "round" || name == "floor" ||
        name == "wrap360") {
      want = 1;
    } else if (name == "min" || name == "max") {
      want = 2;
    } else if (name == "clamp") {
      want = 3;
    } else {
      return error(ExprError::unknown_identifier(std::string(name)));
    }
    if (a.size() != want) return error(ExprError::arity(std::string(name), want));
    if (name == "abs") out = std::fabs(a[0]);
    if (name == "ceil") out = std::ceil(a[0]);
    if (name == "floor") out = std::floor(a[0]);
    if (name == "round") out = std::round(a[0]);  // halves away from zero
    // A NaN loses to a number on either side: min of NaN and 2 is 2 in both orders. The result is
    // NaN only when both are.
    if (name == "min") out = (a[0] < a[1] || std::isnan(a[1])) ? a[0] : a[1];
    if (name == "max") out = (a[0] > a[1] || std::isnan(a[1])) ? a[0] : a[1];
    if (name == "clamp") {
      // The lower bound is applied first and the upper one last, so the upper wins if they cross:
      // clamp(5, 10, 3) goes to 10 and then 3. A NaN input becomes the lower bound.
      const double m = (a[0] > a[1] || std::isnan(a[1])) ? a[0] : a[1];
      out = (m < a[2] || std::isnan(a[2])) ? m : a[2];
    }
    if (name == "wrap360") {
      // fmod keeps the sign of its input, hence the shift: 725 gives 5, and -30 stays -30 and
      // becomes 330.
      const double r = std::fmod(a[0], 360.0);
      out = r < 0 ? r + 360.0 : r;
    }
    return true;
  }

  // Held by reference, so the token list must outlive the evaluator.
  const std::vector<Token>& t_;
  double value_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::optional<ExprError> error_;
};

}  // namespace

Result<double, ExprError> evaluate_transform(std::string_view text, double value) {
  // The whole text is tokenized before anything is computed, so a bad character at the end is
  // reported ahead of a division by zero at the start.
  auto tokens = tokenize(text);
  if (!tokens) return fail(std::move(tokens).error());
  return Evaluator(*tokens, value).run();
}

}  // namespace tarnel::crew
