#pragma once
// Writing records as JSON.
//
// A record writes every key, in the record's order, with null for an absent
// optional; nothing is converted or rounded on the way:
//
//   json::Value Leg::to_json() const {
//     return json::ObjectWriter().add("icao", icao).add("etaMs", eta_ms).take();
//   }
//
// `json::write(x)` accepts bool, integer types, double and float, std::string
// (and string_view, C strings), json::Value, std::optional<T> (none is null),
// std::vector<T> (an array) and records: a member `json::Value to_json() const`,
// or a free `json::Value write_json(const T&)` in the type's namespace (for
// enumerations).
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"

namespace tarnel::json {

template <class T>
concept HasToJson = requires(const T& t) {
  { t.to_json() } -> std::convertible_to<Value>;
};

template <class T>
concept HasWriteJson = requires(const T& t) {
  { write_json(t) } -> std::convertible_to<Value>;
};

template <class T>
Value write(const T& v);

namespace detail {
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector_v = false;
template <class T, class A>
inline constexpr bool is_vector_v<std::vector<T, A>> = true;
}  // namespace detail

template <class T>
Value write(const T& v) {
  if constexpr (std::same_as<T, Value>) {
    return v;
  } else if constexpr (std::same_as<T, bool>) {
    return Value(v);
  } else if constexpr (std::signed_integral<T>) {
    return Value(static_cast<std::int64_t>(v));
  } else if constexpr (std::unsigned_integral<T>) {
    return Value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::floating_point<T>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    return Value(std::string(std::string_view(v)));
  } else if constexpr (detail::is_optional_v<T>) {
    return v ? write(*v) : Value(nullptr);
  } else if constexpr (detail::is_vector_v<T>) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(write(item));
    return out;
  } else if constexpr (HasToJson<T>) {
    return v.to_json();
  } else if constexpr (HasWriteJson<T>) {
    return write_json(v);
  } else {
    static_assert(sizeof(T) == 0, "json::write: no writer for this type");
  }
}

// Builds one JSON object, keys in the order they are added.
class ObjectWriter {
 public:
  ObjectWriter() = default;

  // Adding a key twice is a programming error (std::logic_error).
  template <class T>
  ObjectWriter& add(std::string_view key, const T& value) {
    return add_value(key, write(value));
  }

  Value take() { return std::move(object_); }

 private:
  ObjectWriter& add_value(std::string_view key, Value value);

  Value object_ = Value::object();
};

}  // namespace tarnel::json
