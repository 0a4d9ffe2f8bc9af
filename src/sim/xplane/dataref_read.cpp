#include "sim/xplane/dataref_read.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/xplane/text_util.h"

namespace tarnel {
namespace {

// Standard alphabet, "=" padding required, and the bits that the last
// character carries beyond the data must be zero (one text per byte string).
std::optional<std::string> decode_base64_strict(std::string_view text) {
  static constexpr auto kTable = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t group = 0;
    for (int j = 0; j < 4; ++j) {
      std::int8_t v = 0;
      if (j < 4 - pad) {
        v = kTable[static_cast<unsigned char>(text[i + j])];
        if (v < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    if (pad == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    if (pad == 1 && (group & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

}  // namespace

double dataref_number(const nlohmann::json* value) {
  if (value == nullptr) return 0.0;
  if (value->is_number()) return value->get<double>();
  if (value->is_array() && !value->empty() && value->front().is_number()) {
    return value->front().get<double>();
  }
  return 0.0;
}

bool dataref_flag(const nlohmann::json* value) { return dataref_number(value) >= 0.5; }

std::vector<double> dataref_numbers(const nlohmann::json* value) {
  std::vector<double> out;
  if (value == nullptr) return out;
  if (value->is_number()) {
    out.push_back(value->get<double>());
  } else if (value->is_array()) {
    out.reserve(value->size());
    for (const auto& element : *value) {
      out.push_back(element.is_number() ? element.get<double>() : 0.0);
    }
  }
  return out;
}

std::string decode_dataref_text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return {};
  auto bytes = decode_base64_strict(value->get_ref<const std::string&>());
  if (!bytes) return {};
  if (const auto nul = bytes->find('\0'); nul != std::string::npos) bytes->resize(nul);
  return std::string(trim_white_space(utf8_lossy(*bytes)));
}

}  // namespace tarnel
