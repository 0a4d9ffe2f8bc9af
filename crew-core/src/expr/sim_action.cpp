/*
 * Turns a profile variable and a number into one action, without running it. build_sim_write tries
 * the table first, then the transform, then knob steps, and last the form of the set text. Table
 * lookups go through snap_to_map_key, and calculator code gets its number through substitute_value
 * and value_text.
 */
#include "crew_core/expr/sim_action.h"

#include <charconv>
#include <cmath>

#include "crew_core/common/saturate.h"
#include "crew_core/expr/transform.h"

namespace tarnel::crew {

std::string value_text(double x) {
  if (!std::isfinite(x)) return "0";
  if (x == std::trunc(x) && std::fabs(x) < 1e15) {
    return std::to_string(saturate_cast<std::int64_t>(x));  // -0.0 prints as 0
  }
  char buf[400];  // DBL_MAX has 309 integer digits
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 4);
  std::string text(buf, end);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string substitute_value(std::string_view code, double x) {
  const std::string replacement = value_text(x);
  std::string out;
  out.reserve(code.size() + replacement.size());
  auto is_word_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::size_t word_start = 0;
  auto end_word = [&](std::size_t end) {
    const std::string_view word = code.substr(word_start, end - word_start);
    out += word == "value" ? std::string_view(replacement) : word;
  };
  // Each character outside a word closes the word before it, which may be empty. So value2 and
  // my_value stay as they are, while the word in (value) is replaced.
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (is_word_char(code[i])) continue;
    end_word(i);
    out += code[i];
    word_start = i + 1;
  }
  end_word(code.size());
  return out;
}

MapKey snap_to_map_key(const std::map<std::int64_t, std::string>& map, double x) {
  // With fewer than two keys there is no gap to measure, so x has to round to the key itself; an
  // empty map finds nothing.
  if (map.size() < 2) {
    const auto k = saturate_round<std::int64_t>(x);
    return {map.contains(k), k};
  }
  auto nearest = map.begin();
  double best = std::fabs(x - static_cast<double>(nearest->first));
  for (auto it = std::next(map.begin()); it != map.end(); ++it) {
    const double d = std::fabs(x - static_cast<double>(it->first));
    // Strictly less, so a tie goes to the lower key: 5 between keys 0 and 10 belongs to 0.
    if (d < best) {
      best = d;
      nearest = it;
    }
  }
  // Half the distance to each neighbour, as a real number: with adjacent keys
  // (a 0/1 switch) a whole-number half-gap would be 0 and a reading of 0.9999
  // would belong to no key, although 1 is plainly the nearest.
  const double key = static_cast<double>(nearest->first);
  const bool has_lower = nearest != map.begin();
  const bool has_upper = std::next(nearest) != map.end();
  const double lower_half =
      has_lower ? (key - static_cast<double>(std::prev(nearest)->first)) / 2.0 : 0.0;
  const double upper_half =
      has_upper ? (static_cast<double>(std::next(nearest)->first) - key) / 2.0 : 0.0;
  // An end key borrows the half-gap of its only neighbour. With keys 0, 10 and 30, the key 30
  // reaches 10 upwards: 38 belongs to it, 41 to no key.
  const double below = has_lower ? lower_half : upper_half;
  const double above = has_upper ? upper_half : lower_half;
  const double allowed = (x < key && has_lower) ? below : above;
  // The small margin keeps a reading exactly on the half-gap from being lost to rounding. A NaN
  // fails the comparison and is not found.
  return {std::fabs(x - key) <= allowed + 1e-9, nearest->first};
}

Result<SimAction, ExprError> build_sim_write(const ProfileVar& var, double x) {
  // A table takes the raw x and returns here, so transform, step and set have no effect on a
  // variable with a map.
  if (var.map) {
    const MapKey k = snap_to_map_key(*var.map, x);
    if (!k.found) return SimAction{NothingAction{}};
    auto entry = var.map->find(k.key);
    if (entry == var.map->end()) return SimAction{NothingAction{}};
    return SimAction{ExecuteAction{entry->second}};
  }
  if (var.transform) {
    auto result = evaluate_transform(*var.transform, x);
    if (!result) return fail(std::move(result).error());
    x = *result;
  }
  if (var.step) return SimAction{StepToAction{x}};
  if (!var.set) return SimAction{NothingAction{}};
  const std::string& s = *var.set;
  if (s.find("(>") != std::string::npos) return SimAction{ExecuteAction{substitute_value(s, x)}};
  // The text is sent unchanged, so x plays no part.
  if (s.starts_with("H:")) return SimAction{ExecuteAction{s}};
  return SimAction{WriteAction{s, var.units, x}};
}

}  // namespace tarnel::crew
