#pragma once
// Strict typed reading of JSON records.
//
// A record type reads itself with a static member
//
//   struct Leg {
//     std::string icao;
//     std::optional<std::int64_t> eta_ms;
//     static Leg from_json(const json::Value& v) {
//       json::ObjectReader r(v, "Leg");
//       return {r.required<std::string>("icao"), r.optional<std::int64_t>("etaMs")};
//     }
//   };
//
// or, for types that cannot have members (enumerations), with a free function
// `void read_json(const json::Value&, T&)` in the type's namespace.
//
// `json::read<T>(value)` and `ObjectReader` accept: bool; std::string; double
// (whole numbers too); integer types, which take whole JSON
// numbers only ("90.0" and "1e3" are refused) within the type's range (2^63
// is refused for std::int64_t); json::Value, passed on unchanged;
// std::optional<T> (null reads as none); std::vector<T> from arrays; records
// as above. Anything else is a json::Error naming the key path.
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tarnel::json {

template <class T>
concept HasFromJson = requires(const Value& v) {
  { T::from_json(v) } -> std::same_as<T>;
};

template <class T>
concept HasReadJson = std::default_initializable<T> && requires(const Value& v, T& out) {
  read_json(v, out);
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Names the JSON type of `v` for messages ("string", "null", ...).
std::string_view type_name(const Value& v);
[[noreturn]] void throw_wrong_type(const Value& v, std::string_view expected);
// Whole numbers only; the result lies within [min, max].
std::int64_t read_signed(const Value& v, std::int64_t min, std::int64_t max);
std::uint64_t read_unsigned(const Value& v, std::uint64_t max);

}  // namespace detail

template <class T>
T read(const Value& v) {
  if constexpr (std::same_as<T, Value>) {
    return v;
  } else if constexpr (std::same_as<T, bool>) {
    if (!v.is_boolean()) detail::throw_wrong_type(v, "boolean");
    return v.get<bool>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!v.is_string()) detail::throw_wrong_type(v, "string");
    return v.get_ref<const std::string&>();
  } else if constexpr (std::same_as<T, double>) {
    if (!v.is_number()) detail::throw_wrong_type(v, "number");
    return v.get<double>();
  } else if constexpr (std::signed_integral<T>) {
    return static_cast<T>(
        detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else if constexpr (std::unsigned_integral<T>) {
    return static_cast<T>(detail::read_unsigned(v, std::numeric_limits<T>::max()));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v.is_null()) return std::nullopt;
    return read<typename T::value_type>(v);
  } else if constexpr (detail::IsVector<T>::value) {
    if (!v.is_array()) detail::throw_wrong_type(v, "array");
    T out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      try {
        out.push_back(read<typename T::value_type>(v[i]));
      } catch (const Error& e) {
        throw e.nested("[" + std::to_string(i) + "]");
      }
    }
    return out;
  } else if constexpr (HasFromJson<T>) {
    return T::from_json(v);
  } else if constexpr (HasReadJson<T>) {
    T out{};
    read_json(v, out);
    return out;
  } else {
    static_assert(sizeof(T) == 0, "json::read: no reader for this type");
  }
}

// Reads the keys of one JSON object. Keys the record does not ask for are
// ignored. `what` names the record in error messages.
class ObjectReader {
 public:
  // Throws json::Error when `object` is not a JSON object. `object` must
  // outlive the reader.
  ObjectReader(const Value& object, std::string_view what);
  ObjectReader(Value&& object, std::string_view what) = delete;

  // A key that must be present; null is a wrong type unless T accepts it
  // (json::Value, std::optional).
  template <class T>
  T required(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr) throw Error(what_, std::string(key), "missing");
    return read_at<T>(key, *v);
  }

  // A key that may be missing or null; both read as none.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return read_at<T>(key, *v);
  }

  // An optional key with the record's default for missing or null.
  template <class T>
  T optional_or(std::string_view key, T fallback) const {
    std::optional<T> v = optional<T>(key);
    return v ? std::move(*v) : std::move(fallback);
  }

  // True when the key is present, null or not.
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  const Value& object() const noexcept { return object_; }

 private:
  const Value* find(std::string_view key) const;

  template <class T>
  T read_at(std::string_view key, const Value& v) const {
    try {
      return read<T>(v);
    } catch (const Error& e) {
      throw e.nested(key, what_);
    }
  }

  const Value& object_;
  std::string what_;
};

// Parses `text` strictly and reads it as T.
template <class T>
T parse_as(std::string_view text) {
  return read<T>(parse(text));
}

}  // namespace tarnel::json
