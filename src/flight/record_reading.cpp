/*
 * Lets records stored as arrays be read like objects, and lets null stand for a float that has no
 * finite value.
 */
#include "flight/record_reading.h"

#include <limits>
#include <string>

namespace tarnel {

json::Value record_object(const json::Value& value, std::initializer_list<std::string_view> keys,
                          std::string_view what) {
  if (!value.is_array()) return value;
  // A wrong count is refused outright, since a missing value would shift those after it to the
  // wrong keys.
  if (value.size() != keys.size()) {
    throw json::Error(std::string(what), "",
                      "expected an array of " + std::to_string(keys.size()) + " values");
  }
  json::Value out = json::Value::object();
  std::size_t i = 0;
  for (std::string_view key : keys) out[std::string(key)] = value[i++];
  return out;
}

double read_float_or_nan(const json::Value& value) {
  if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
  if (!value.is_number()) throw json::Error("", "", "expected a number");
  return value.get<double>();
}

}  // namespace tarnel
