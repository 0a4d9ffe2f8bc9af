/*
 * Strips white space from both ends of a UTF-8 text and returns a view into the caller's bytes.
 * trim_white_space takes one character at a time from decode_at and stops at the first that is
 * invalid or not white space.
 */
#include "sim/xplane/text_util.h"

#include <cstdint>

namespace tarnel {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the valid UTF-8 sequence at `pos` and its code point; length 0
// when the bytes there are not valid UTF-8.
struct Decoded {
  std::size_t len = 0;
  char32_t cp = 0;
};

// Needs pos < s.size(). The first byte narrows the range of the second, which rejects overlong
// forms (E0 80 80), surrogates (ED A0 80) and code points above U+10FFFF (F4 90 80 80).
Decoded decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {1, b0};
  int need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  std::size_t j = pos + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size() || byte(j) < lo || byte(j) > hi) return {0, 0};
    cp = (cp << 6) | (byte(j) & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  return {j - pos, cp};
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const Decoded d = decode_at(s, 0);
    if (d.len == 0 || !is_white_space(d.cp)) break;
    s.remove_prefix(d.len);
  }
  while (!s.empty()) {
    // Steps back over at most three continuation bytes to where the last character starts: E3 80
    // 80 is trimmed as U+3000.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Decoded d = decode_at(s, start);
    // The length must reach the end, so a stray byte after a space (20 80) stops the trimming.
    if (d.len != s.size() - start || !is_white_space(d.cp)) break;
    s.remove_suffix(d.len);
  }
  return s;
}

}  // namespace tarnel
