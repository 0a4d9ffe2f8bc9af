/*
 * Wraps the base JSON functions for the app core: a refused text becomes a message in ParsedJson
 * instead of an exception, and values can be written out or named by kind.
 */
#include "app_json.h"

#include "base/json.h"

namespace tarnel {

ParsedJson parse_json_strict(std::string_view text) {
  ParsedJson result;
  try {
    result.value = json::parse(text);
  } catch (const json::Error& e) {
    // The throw came before the assignment, so value is still none.
    result.error = e.what();
  }
  return result;
}

std::string to_compact(const Json& value) {
  return json::dump(value);
}

std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::binary:
      return "binary data";
    case Json::value_t::discarded:
      return "nothing";
    // Signed, unsigned and floating values share this answer: -5, 5 and 0.5 alike.
    default:
      return "a number";
  }
}

}  // namespace tarnel
