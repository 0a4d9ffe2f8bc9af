/*
 * Appends members in call order after scanning the keys already present, since emplace_back itself
 * would let a duplicate through.
 */
#include "base/json_writer.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tarnel::json {

ObjectWriter& ObjectWriter::add_value(std::string_view key, Value value) {
  // After take() the moved-from value is null, and get_ref throws.
  auto& object = object_.get_ref<Value::object_t&>();
  for (const auto& entry : object) {
    if (entry.first == key) throw std::logic_error("json::ObjectWriter: key added twice");
  }
  object.emplace_back(std::string(key), std::move(value));
  return *this;
}

}  // namespace tarnel::json
