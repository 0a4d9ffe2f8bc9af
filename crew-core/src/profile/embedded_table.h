#pragma once
// The table of embedded profile texts, filled in by a generated source.
#include <array>
#include <cstddef>
#include <string_view>

namespace tarnel::crew::detail {

struct EmbeddedProfileText {
  std::string_view name;
  std::string_view text;
};

inline constexpr std::size_t kEmbeddedProfileCount = 9;

extern const std::array<EmbeddedProfileText, kEmbeddedProfileCount> kEmbeddedProfileTexts;

}  // namespace tarnel::crew::detail
