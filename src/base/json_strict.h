#pragma once
// Strict reading of a command's or a message's JSON text with the reason for a
// refusal (a key given twice or trailing text is an error), and its compact form.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tarnel {

struct ParsedJson {
  std::optional<json::Value> value;  // none when the text was refused
  std::string error;                 // why, when refused
};

// One JSON value with optional white space around it; a key given twice in
// any object, a syntax error or trailing text refuses the whole text.
ParsedJson parse_json_strict(std::string_view text);

// Compact text of a value (no spaces, UTF-8 kept as is).
std::string to_compact(const json::Value& value);

// Name of the JSON kind of a value, for argument error texts.
std::string_view json_kind(const json::Value& value);

}  // namespace tarnel
