/*
 * Adapts the throwing parser for callers that want the reason for a refusal as text, and names
 * value kinds for their messages.
 */
#include "base/json_strict.h"

#include "base/json.h"

namespace tarnel {

ParsedJson parse_json_strict(std::string_view text) {
  ParsedJson result;
  try {
    // Assigned only when parse() returns, so a refusal leaves value empty and sets error, and a
    // success leaves error empty.
    result.value = json::parse(text);
  } catch (const json::Error& e) {
    result.error = e.what();
  }
  return result;
}

std::string to_compact(const json::Value& value) {
  return json::dump(value);
}

std::string_view json_kind(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return "a boolean";
    case json::Value::value_t::string:
      return "a string";
    case json::Value::value_t::array:
      return "an array";
    case json::Value::value_t::object:
      return "an object";
    case json::Value::value_t::binary:
      return "binary data";
    case json::Value::value_t::discarded:
      return "nothing";
    // Signed, unsigned and floating-point storage share one name.
    default:
      return "a number";
  }
}

}  // namespace tarnel
