/*
 * Converts loosely typed JSON values into plain numbers, flags, lists and text. Each reader checks
 * the type before it extracts, so an unexpected type gives the neutral result and not an
 * exception.
 */
#include "sim/xplane/dataref_read.h"

#include <string_view>

#include "base/base64.h"
#include "base/utf8.h"
#include "sim/xplane/text_util.h"

namespace tarnel {
double dataref_number(const nlohmann::json* value) {
  if (value == nullptr) return 0.0;
  if (value->is_number()) return value->get<double>();
  // The emptiness test must come first, because front() on an empty list is undefined. A list such
  // as [0.7, 0] reads as 0.7.
  if (value->is_array() && !value->empty() && value->front().is_number()) {
    return value->front().get<double>();
  }
  return 0.0;
}

bool dataref_flag(const nlohmann::json* value) {
  return dataref_number(value) >= 0.5;
}

std::vector<double> dataref_numbers(const nlohmann::json* value) {
  std::vector<double> out;
  if (value == nullptr) return out;
  if (value->is_number()) {
    out.push_back(value->get<double>());
  } else if (value->is_array()) {
    out.reserve(value->size());
    for (const auto& element : *value) {
      // A non-number still takes a place, so later elements keep their index.
      out.push_back(element.is_number() ? element.get<double>() : 0.0);
    }
  }
  return out;
}

std::string decode_dataref_text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return {};
  const auto bytes = base64_decode(value->get_ref<const std::string&>());
  if (!bytes) return {};
  std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Cutting before the UTF-8 repair keeps bytes after the terminator from adding replacement
  // characters. Without a zero byte the whole text stays.
  raw = raw.substr(0, raw.find('\0'));
  return std::string(trim_white_space(to_valid_utf8(raw)));
}

}  // namespace tarnel
