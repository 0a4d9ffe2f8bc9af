#pragma once
// Shared reading rules of the flight records: an object, or an array holding
// every value in the record's key order.
#include <initializer_list>
#include <string_view>

#include "base/json.h"

namespace tarnel {

// `value` itself when it is an object; an array of exactly `keys.size()`
// values becomes the object with those keys. Anything else is left for the
// object reader to refuse.
json::Value record_object(const json::Value& value, std::initializer_list<std::string_view> keys,
                          std::string_view what);

// A float that may have been written as null (a value that was not finite):
// null reads as NaN.
double read_float_or_nan(const json::Value& value);

}  // namespace tarnel
