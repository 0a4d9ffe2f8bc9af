/*
 * These writers only append to the caller's buffer, so the order of calls is the order of the
 * text. Braces, brackets and the commas between array elements are the caller's to write;
 * append_key() supplies the comma between members.
 */
#include "base/json_text.h"

#include <charconv>
#include <cmath>

namespace tarnel::json_text {

void append_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The shortest round-trip form needs at most 24 characters, as in -1.7976931348623157e+308, so
  // to_chars cannot run out of room.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) {
    out += text;
    // 350 comes out of to_chars as "350" and becomes "350.0", so a reader still sees a
    // floating-point number.
    if (text.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  out += text.substr(0, e);
  out += 'e';
  std::string_view exp = text.substr(e + 1);
  // to_chars writes a plus sign and at least two exponent digits; both are trimmed, so "1e+300"
  // becomes "1e300" and "1e-07" becomes "1e-7".
  if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
  if (!exp.empty() && exp[0] == '-') {
    out += '-';
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  out += exp;
}

void append_opt_double(std::string& out, const std::optional<double>& v) {
  if (v) {
    append_double(out, *v);
  } else {
    out += "null";
  }
}

void append_int(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_bool(std::string& out, bool v) {
  out += v ? "true" : "false";
}

namespace {

// Length of a well-formed UTF-8 sequence starting at text[i], or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  const std::size_t left = text.size() - i;
  const auto cont = [&](std::size_t k) { return (b(i + k) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only start overlong forms, so they fall through to 0, as stray
  // continuation bytes do. The length is tested before cont() reads, here and below, to stay
  // inside the text.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would exceed
    // U+10FFFF.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) {
      // Only one byte is skipped, so a sequence cut short after E2 82 gives two replacement
      // characters, and a valid character right after a bad byte is kept.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

void append_opt_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

void append_key(std::string& out, std::string_view key, bool first) {
  if (!first) out += ',';
  out += '"';
  // Written without escaping, so a key must not contain quotes, backslashes or control characters.
  out += key;
  out += "\":";
}

}  // namespace tarnel::json_text
