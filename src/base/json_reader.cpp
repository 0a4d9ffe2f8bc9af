/*
 * Integers are checked according to how the parser stored them: unsigned when not negative, signed
 * when negative, and double when written with a fraction or exponent or too large for 64 bits. The
 * helpers throw errors without context or path, and their callers add both while the exception
 * travels outwards. ObjectReader looks keys up in a document it only refers to.
 */
#include "base/json_reader.h"

#include <cmath>
#include <string>

namespace tarnel::json {
namespace detail {

std::string_view type_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "boolean";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "integer";
    case Value::value_t::number_float:
      return "number";
    default:
      return "unknown value";
  }
}

void throw_wrong_type(const Value& v, std::string_view expected) {
  throw Error("", "", "expected " + std::string(expected) + ", got " + std::string(type_name(v)));
}

namespace {
[[noreturn]] void throw_out_of_range() {
  throw Error("", "", "integer out of range");
}

[[noreturn]] void throw_not_integer(const Value& v) {
  if (v.is_number_float()) {
    // The parser keeps a whole number beyond 64 bits as a double: it is an
    // integer all the same, only too large for any integer type read here.
    const double d = v.get<double>();
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // 2^64 written out in digits arrives as a double and is reported as out of range, whereas 90.0
    // and 1e3 lie below the limit and are reported as non-integers.
    if (std::trunc(d) == d && (d >= kTwoTo63 || d <= -kTwoTo63)) throw_out_of_range();
    throw Error("", "", "expected an integer, got a non-integer number");
  }
  throw_wrong_type(v, "integer");
}
}  // namespace

std::int64_t read_signed(const Value& v, std::int64_t min, std::int64_t max) {
  // Must come first, since is_number_integer() is true for unsigned values too, and 2^63 read as
  // signed would turn negative. min is not tested here, so callers need min <= 0 and max >= 0.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) throw_out_of_range();
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < min || i > max) throw_out_of_range();
    return i;
  }
  throw_not_integer(v);
}

std::uint64_t read_unsigned(const Value& v, std::uint64_t max) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max) throw_out_of_range();
    return u;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into 2^64-1.
    if (i < 0 || static_cast<std::uint64_t>(i) > max) throw_out_of_range();
    return static_cast<std::uint64_t>(i);
  }
  throw_not_integer(v);
}

}  // namespace detail

ObjectReader::ObjectReader(const Value& object, std::string_view what)
    : object_(object), what_(what) {
  if (!object.is_object()) {
    // Thrown and caught only to reuse the wording, then thrown again with the record's name in
    // front.
    try {
      detail::throw_wrong_type(object, "object");
    } catch (const Error& e) {
      throw Error(what_, "", e.reason());
    }
  }
}

const Value* ObjectReader::find(std::string_view key) const {
  // A linear scan in document order; the constructor has ensured an object, without which get_ref
  // would throw.
  for (const auto& [name, value] : object_.get_ref<const Value::object_t&>()) {
    if (name == key) return &value;
  }
  return nullptr;
}

}  // namespace tarnel::json
