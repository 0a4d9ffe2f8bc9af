#pragma once
// The values received on one X-Plane connection, by DATAREFS key. A key that
// never received a value is absent; a present value keeps whatever JSON type
// X-Plane sent (number, list of numbers, base64 text, or anything else).
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "sim/xplane/datarefs.h"

namespace tarnel {

class DatarefValues {
 public:
  // Replaces the value held under `key` (0..41; larger keys are ignored).
  void set(std::uint8_t key, nlohmann::json value) {
    if (key >= kDatarefCount) return;
    if (!slots_[key]) ++count_;
    slots_[key] = std::move(value);
  }
  // The value under `key`, or nullptr when absent.
  const nlohmann::json* get(std::uint8_t key) const {
    if (key >= kDatarefCount || !slots_[key]) return nullptr;
    return &*slots_[key];
  }
  bool has(std::uint8_t key) const { return get(key) != nullptr; }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

 private:
  std::array<std::optional<nlohmann::json>, kDatarefCount> slots_{};
  std::size_t count_ = 0;
};

}  // namespace tarnel
