/*
 * Encodes and decodes form-urlencoded text, singly or as name=value pairs joined by &. The pair
 * functions handle the separators and pass each name and value through the single-text functions,
 * so an & or = inside a value travels as %26 or %3D. Decoding has no failure result: a malformed
 * escape stays as literal text.
 */
#include "base/form.h"

#include "base/utf8.h"

namespace tarnel {
namespace {

bool keeps_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and c >> 4 a negative index;
    // unsigned, it gives 14 and 9, hence %E9.
    const auto c = static_cast<unsigned char>(ch);
    if (keeps_as_is(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_urlencode_pairs(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_urlencode(name);
    out.push_back('=');
    out += form_urlencode(value);
  }
  return out;
}

std::string form_urldecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // For %2F this is 2 * 16 + 15 = 47, the slash.
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Repaired only after all bytes are joined, because one character may span several escapes, as
  // in %C3%A9.
  return to_valid_utf8(bytes);
}

FormPairs form_urldecode_pairs(std::string_view query) {
  FormPairs pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first = separates, so a=b=c gives the name a and the value b=c.
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_urldecode(piece), std::string());
    } else {
      pairs.emplace_back(form_urldecode(piece.substr(0, eq)), form_urldecode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

}  // namespace tarnel
