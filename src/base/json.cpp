/*
 * Text becomes a document in one pass: parse() drives nlohmann's SAX parser, and StrictBuilder
 * turns its events into nodes under a root that parse() owns. A stack of frames holds the open
 * containers, and a slot pointer remembers where an object member's value goes. An event that
 * answers false stops the parser, and the failure recorded then is what parse() throws. Code that
 * reads records lengthens an error's path from the inside out through nested().
 */
#include "base/json.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarnel::json {
namespace {

std::string compose(const std::string& context, const std::string& path,
                    const std::string& reason) {
  // An empty part drops out together with its colon: "Flight", "legs[2].icao" and "missing" give
  // "Flight: legs[2].icao: missing".
  std::string out;
  if (!context.empty()) out += context + ": ";
  if (!path.empty()) out += path + ": ";
  return out + reason;
}

std::string join_path(std::string_view segment, const std::string& rest) {
  std::string out(segment);
  // An index follows its key without a dot: "legs" and "[2].icao" give "legs[2].icao", while "[2]"
  // and "icao" give "[2].icao".
  if (!rest.empty() && rest.front() != '[') out += '.';
  return out + rest;
}

// Builds the document like nlohmann's own DOM parser, but refuses a key given
// twice in one object and nesting deeper than max_depth.
class StrictBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit StrictBuilder(Value& root) : root_(root) {}

  bool null() { return put(Value(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(Value(v)) != nullptr; }
  bool number_integer(number_integer_t v) { return put(Value(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return put(Value(v)) != nullptr; }
  bool string(string_t& v) { return put(Value(std::move(v))) != nullptr; }
  bool binary(binary_t&) { return fail("", "binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& f = frames_.back();
    Value& object = *f.container;
    bool duplicate = false;
    // The first 16 keys are checked by scanning; the 17th builds the set, which keeps large
    // objects from costing quadratic time.
    if (f.keys) {
      duplicate = !f.keys->insert(k).second;
    } else if (object.size() < kLinearKeys) {
      duplicate = object.contains(k);
    } else {
      // Large objects: switch from scanning to a hash set of the keys.
      f.keys = std::make_unique<std::unordered_set<std::string>>();
      for (const auto& [name, value] : object.items()) f.keys->insert(name);
      duplicate = !f.keys->insert(k).second;
    }
    // Set before the check so that path() ends in the repeated key, and copied because k is moved
    // from below.
    f.key = k;
    if (duplicate) return fail(path(), "key given twice");
    // Appended directly: ordered_json's operator[] would search the keys again.
    auto& members = object.get_ref<Value::object_t&>();
    members.emplace_back(std::move(k), nullptr);
    // Valid until this object's next key, which may move the vector's elements; the value's event
    // comes before that and replaces the null placeholder.
    slot_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    // nlohmann's message quotes the offending text; keep only its kind so
    // nothing from the document ends up in logs.
    const std::string what = ex.what();
    std::string reason;
    // Tested first because a badly encoded string after a complete value also carries the
    // "expected end of input" text.
    if (what.find("UTF-8") != std::string::npos) {
      reason = "invalid UTF-8";
    } else if (what.find("; expected end of input") != std::string::npos) {
      reason = "text after the JSON value";
    } else if (ex.id == 406) {
      reason = "number out of range";
    } else {
      reason = "not valid JSON";
    }
    // nlohmann counts the byte after the offending one; position 0 only for
    // empty input.
    return fail("", reason + " at byte " + std::to_string(position > 0 ? position - 1 : 0));
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  static constexpr std::size_t kLinearKeys = 16;

  struct Frame {
    // Stays valid while the frame is open: a parent gains no members until its open child is
    // popped.
    Value* container;
    std::string key;  // the current key, for error paths
    std::unique_ptr<std::unordered_set<std::string>> keys;
  };

  // Stores a value where the parser stands; answers where it went.
  Value* put(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& container = *frames_.back().container;
    if (container.is_array()) {
      container.push_back(std::move(v));
      return &container.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool open(Value empty) {
    // 512 containers may be open at once; the 513th is refused before anything is stored.
    if (frames_.size() >= max_depth) return fail(path(), "nested too deeply");
    Value* at = put(std::move(empty));
    frames_.push_back(Frame{at, {}, nullptr});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  // Each frame adds its step: when "icao" is repeated in the second element of "legs", the frames
  // yield "legs", "[1]" and ".icao".
  std::string path() const {
    std::string out;
    for (const Frame& f : frames_) {
      if (f.container->is_array()) {
        if (!f.container->empty()) out += "[" + std::to_string(f.container->size() - 1) + "]";
      } else {
        if (!out.empty()) out += '.';
        out += f.key;
      }
    }
    return out;
  }

  bool fail(std::string where, std::string reason) {
    // The first failure is kept; its context stays empty because the parser knows no record name.
    if (!error_) error_.emplace("", std::move(where), std::move(reason));
    return false;
  }

  Value& root_;
  std::vector<Frame> frames_;
  Value* slot_ = nullptr;
  std::optional<Error> error_;
};

}  // namespace

// The base class is initialised first, so compose() reads the strings before they are moved into
// the members.
Error::Error(std::string context, std::string path, std::string reason)
    : std::runtime_error(compose(context, path, reason)),
      context_(std::move(context)),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

Error Error::nested(std::string_view segment, std::string_view context) const {
  return Error(context.empty() ? context_ : std::string(context), join_path(segment, path_),
               reason_);
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

Value parse(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    throw Error("", "", "NUL byte at byte " + std::to_string(nul));
  }
  Value root;
  StrictBuilder builder(root);
  // With strict set, the parser also checks what follows the value, so "{}x" fails with "text
  // after the JSON value at byte 2".
  const bool ok = Value::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::detail::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
  if (!ok || builder.error()) {
    if (builder.error()) throw *builder.error();
    throw Error("", "", "not valid JSON");
  }
  return root;
}

// Only json::Error becomes an empty result; other exceptions, such as std::bad_alloc, pass
// through.
std::optional<Value> try_parse(std::string_view text) {
  try {
    return parse(text);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::string dump(const Value& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

}  // namespace tarnel::json
