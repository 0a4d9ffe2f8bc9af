#pragma once
// Reading helper shared by the airline-data records.
#include <string_view>
#include <utility>

#include "base/json_reader.h"

namespace tarnel {

// A key that may be missing (then `fallback`) but, when present, must hold a
// value of type T: unlike ObjectReader::optional_or, null is refused.
template <class T>
T present_or(const json::ObjectReader& r, std::string_view key, T fallback) {
  if (!r.contains(key)) return std::move(fallback);
  return r.required<T>(key);
}

}  // namespace tarnel
