#include "api/unicode_text.h"

#include <unicode/utf16.h>

#include <cstdint>
#include <limits>

#include "api/icu_library.h"

namespace tarnel {

namespace {

// ICU works on UTF-16 with 32-bit lengths; a text anywhere near that size is
// not a code and is left as it is.
constexpr std::size_t kMaxText = std::numeric_limits<int32_t>::max() / 4;

std::u16string to_utf16(const icu::Library& icu, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto n = static_cast<int32_t>(text.size());
  icu.from_utf8(nullptr, 0, &length, text.data(), n, 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  icu.from_utf8(out.data(), length, &length, text.data(), n, 0xFFFD, nullptr, &status);
  return U_SUCCESS(status) ? out : std::u16string();
}

std::string to_utf8(const icu::Library& icu, const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto n = static_cast<int32_t>(text.size());
  icu.to_utf8(nullptr, 0, &length, text.data(), n, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  icu.to_utf8(out.data(), length, &length, text.data(), n, &status);
  return U_SUCCESS(status) ? out : std::string();
}

}  // namespace

std::string trim_and_upper_case(std::string_view text) {
  // Without ICU (a broken installation) a code goes as it was typed; the server judges.
  const icu::Library* icu = icu::library();
  if (icu == nullptr || text.size() > kMaxText) return std::string(text);
  const std::u16string wide = to_utf16(*icu, text);
  const UChar* s = wide.data();
  int32_t start = 0;
  int32_t end = static_cast<int32_t>(wide.size());
  while (start < end) {
    UChar32 c;
    int32_t next = start;
    U16_NEXT(s, next, end, c);
    if (!icu->is_white_space(c)) break;
    start = next;
  }
  while (end > start) {
    UChar32 c;
    int32_t prev = end;
    U16_PREV(s, start, prev, c);
    if (!icu->is_white_space(c)) break;
    end = prev;
  }
  if (start == end) return {};

  // The root locale: the same mapping whatever locale the process runs in
  // (a Turkish locale would otherwise turn "i" into a dotted capital).
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = icu->to_upper(nullptr, 0, s + start, end - start, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string upper(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  icu->to_upper(upper.data(), length, s + start, end - start, "", &status);
  if (U_FAILURE(status)) return {};
  return to_utf8(*icu, upper);
}

}  // namespace tarnel
