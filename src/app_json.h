#pragma once
// JSON helpers of the app core: the value type the front end sees and a strict
// text reader (a key given twice or trailing text is an error).
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tarnel {

// Objects keep their keys in insertion order, so records are written in the
// order they declare.
using Json = json::Value;

struct ParsedJson {
  std::optional<Json> value;  // none when the text was refused
  std::string error;          // why, when refused
};

// One JSON value with optional white space around it; a key given twice in
// any object, a syntax error or trailing text refuses the whole text.
ParsedJson parse_json_strict(std::string_view text);

// Compact text of a value (no spaces, UTF-8 kept as is).
std::string to_compact(const Json& value);

// Name of the JSON kind of a value, for argument error texts.
std::string_view json_kind(const Json& value);

}  // namespace tarnel
