#include "base/utf8.h"

#include <cstdint>

namespace tarnel {
namespace {

// Walks `text` by the Unicode rules for well-formed UTF-8 (Table 3-7).
// Appends to `out` when given, replacing each maximal ill-formed subpart with
// U+FFFD; answers whether the text was well-formed.
bool scan(std::string_view text, std::string* out) {
  bool valid = true;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      if (out) out->push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (need > 0 && got < need && j < n) {
      const auto c = static_cast<std::uint8_t>(text[j]);
      if (c < (got == 0 ? lo : 0x80) || c > (got == 0 ? hi : 0xBF)) break;
      ++got;
      ++j;
    }
    if (need > 0 && got == need) {
      if (out) out->append(text.substr(i, j - i));
    } else {
      valid = false;
      if (!out) return false;
      out->append("\xEF\xBF\xBD");
    }
    i = j;
  }
  return valid;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  return scan(text, nullptr);
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  scan(text, &out);
  return out;
}

}  // namespace tarnel
