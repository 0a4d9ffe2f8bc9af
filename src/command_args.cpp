/*
 * Parses a command's payload once, up front, and hands out its arguments by key as checked C++
 * values. The constructor keeps either the parsed object or the reason there is none; the getters
 * go through find(), which raises that reason, and the typed ones then check the JSON kind.
 * Failures leave as ArgumentError, so a caller needs one catch around its reads.
 */
#include "command_args.h"

#include <limits>

namespace tarnel {

CommandArgs::CommandArgs(std::string command, const std::variant<std::string, RawPayload>& payload)
    : command_(std::move(command)) {
  // A bad payload is only recorded here, not thrown: a command that reads no argument, such as
  // get_sim, still runs when its payload is [] or broken text.
  if (const auto* text = std::get_if<std::string>(&payload)) {
    ParsedJson parsed = parse_json_strict(*text);
    if (!parsed.value) {
      payload_error_ = parsed.error;
    } else if (!parsed.value->is_object()) {
      payload_error_ =
          "the arguments are " + std::string(json_kind(*parsed.value)) + ", not an object";
    } else {
      object_ = std::move(parsed.value);
    }
  } else {
    payload_error_ = "the arguments are raw bytes, not JSON";
  }
}

void CommandArgs::missing(const char* key) const {
  throw ArgumentError("Command \"" + command_ + "\" is missing the required argument \"" + key +
                      "\".");
}

void CommandArgs::invalid(const char* key, const std::string& message) const {
  throw ArgumentError("Command \"" + command_ + "\" got an invalid argument \"" + key +
                      "\": " + message);
}

const json::Value* CommandArgs::find(const char* key) const {
  // The stored payload error surfaces under whichever key is read first, even an optional one.
  // invalid() throws, so object_ is set below.
  if (!object_) invalid(key, payload_error_);
  auto it = object_->find(key);
  // Null means the key is absent; an explicit JSON null comes back as a value, and each getter
  // decides what it means.
  return it == object_->end() ? nullptr : &*it;
}

std::string CommandArgs::required_text(const char* key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) missing(key);
  if (!v->is_string()) invalid(key, "expected a string, got " + std::string(json_kind(*v)));
  return v->get<std::string>();
}

std::optional<std::string> CommandArgs::optional_text(const char* key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) invalid(key, "expected a string, got " + std::string(json_kind(*v)));
  return v->get<std::string>();
}

std::optional<bool> CommandArgs::optional_bool(const char* key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) invalid(key, "expected a boolean, got " + std::string(json_kind(*v)));
  return v->get<bool>();
}

std::optional<std::vector<std::uint64_t>> CommandArgs::optional_u64_list(const char* key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) invalid(key, "expected an array, got " + std::string(json_kind(*v)));
  std::vector<std::uint64_t> out;
  for (const json::Value& e : *v) {
    // Whole numbers only: no fraction or exponent, nothing negative, and
    // nothing beyond the unsigned 64-bit range (which parses as a float).
    if (e.is_number_unsigned()) {
      out.push_back(e.get<std::uint64_t>());
    } else if (e.is_number_integer() && e.get<std::int64_t>() >= 0) {
      out.push_back(static_cast<std::uint64_t>(e.get<std::int64_t>()));
    } else {
      // One bad element rejects the whole list: [1, -2] throws instead of returning [1].
      invalid(key, "expected unsigned 64-bit whole numbers");
    }
  }
  return out;
}

std::optional<std::vector<std::int64_t>> CommandArgs::optional_i64_list(const char* key) const {
  const json::Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) invalid(key, "expected an array, got " + std::string(json_kind(*v)));
  std::vector<std::int64_t> out;
  for (const json::Value& e : *v) {
    // Whole numbers only: no fraction or exponent, nothing beyond the signed 64-bit range.
    if (e.is_number_integer() && !e.is_number_unsigned()) {
      out.push_back(e.get<std::int64_t>());
    } else if (e.is_number_unsigned() &&
               e.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      // The bound above keeps this cast exact: 9223372036854775807 passes, 9223372036854775808 is
      // refused.
      out.push_back(static_cast<std::int64_t>(e.get<std::uint64_t>()));
    } else {
      invalid(key, "expected signed 64-bit whole numbers");
    }
  }
  return out;
}

const json::Value& CommandArgs::required_value(const char* key) const {
  const json::Value* v = find(key);
  // Unlike required_text(), a JSON null is passed on to the record's reader. The reference points
  // into object_, so it must not outlive this CommandArgs.
  if (!v) missing(key);
  return *v;
}

}  // namespace tarnel
