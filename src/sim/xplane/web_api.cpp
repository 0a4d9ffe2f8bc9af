/*
 * Reads and writes the texts of a connection in the order it needs them. read_capabilities picks
 * the version that lookup_target puts in its path, read_dataref_list turns the answer into ids,
 * and build_subscription makes both the message and the map from ids to value slots. From then on
 * handle_ws_text uses that map to pick the wanted values out of update messages. UpdateReader does
 * the picking as a set of parser callbacks that track their position by depth.
 */
#include "sim/xplane/web_api.h"

#include <charconv>

#include "base/form.h"
#include "base/json.h"
#include "sim/xplane/text_util.h"

namespace tarnel {

// The capabilities and lookup answers are read strictly (json::try_parse): a
// key given twice, text after the value or invalid UTF-8 make them unreadable.

std::optional<Capabilities> read_capabilities(std::string_view body) {
  const auto doc = json::try_parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto api = doc->find("api");
  if (api == doc->end() || !api->is_object()) return std::nullopt;
  const auto versions = api->find("versions");
  if (versions == api->end() || !versions->is_array()) return std::nullopt;
  // "v1" stands unless "v2" is listed: ["v1", "v2", "v3"] gives v2, ["v3"] gives v1.
  Capabilities caps{"v1", std::nullopt};
  for (const auto& v : *versions) {
    // One element that is not a text rejects the whole answer, even after "v2" was found.
    if (!v.is_string()) return std::nullopt;
    if (v.get_ref<const std::string&>() == "v2") caps.api_version = "v2";
  }
  // Absent or null leaves the version unknown; an object without a text version makes the whole
  // body unreadable.
  if (const auto xp = doc->find("x-plane"); xp != doc->end() && !xp->is_null()) {
    if (!xp->is_object()) return std::nullopt;
    const auto version = xp->find("version");
    if (version == xp->end() || !version->is_string()) return std::nullopt;
    caps.xplane_version = version->get<std::string>();
  }
  return caps;
}

std::string connected_message(const std::optional<std::string>& xplane_version) {
  std::string text = "Connected to X-Plane";
  if (xplane_version) text += " " + *xplane_version;
  return text;
}

// Each filter ends in "&", so the fields part can follow directly, also when there are no names.
std::string lookup_target(std::string_view version, std::span<const std::string_view> names) {
  std::string target = "/api/";
  target += version;
  target += "/datarefs?";
  for (const auto name : names) {
    target += "filter%5Bname%5D=";
    target += form_urlencode(name);
    target += '&';
  }
  target += "fields=id%2Cname";
  return target;
}

std::optional<DatarefIds> read_dataref_list(std::string_view body) {
  const auto doc = json::try_parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto data = doc->find("data");
  if (data == doc->end() || !data->is_array()) return std::nullopt;
  DatarefIds ids;
  for (const auto& item : *data) {
    if (!item.is_object()) return std::nullopt;
    const auto id = item.find("id");
    const auto name = item.find("name");
    if (id == item.end() || name == item.end()) return std::nullopt;
    // An id such as -1 or 5.0 is not stored as unsigned and rejects the whole list.
    if (!id->is_number_unsigned() || !name->is_string()) return std::nullopt;
    ids.insert_or_assign(name->get<std::string>(), id->get<std::uint64_t>());
  }
  return ids;
}

const DatarefSpec* first_missing_required(const DatarefIds& ids) {
  for (const auto& spec : DATAREFS) {
    if (spec.required && !ids.contains(spec.name)) return &spec;
  }
  return nullptr;
}

Subscription build_subscription(const DatarefIds& ids) {
  Subscription sub;
  std::string& text = sub.text;
  text = R"({"params":{"datarefs":[)";
  bool first = true;
  for (const auto& spec : DATAREFS) {
    const auto found = ids.find(spec.name);
    // Datarefs that got no id are left out; the required ones are checked by
    // first_missing_required, not here.
    if (found == ids.end()) continue;
    sub.ids_to_keys[found->second] = spec.key;
    if (!first) text += ',';
    first = false;
    text += R"({"id":)";
    text += std::to_string(found->second);
    // Id 7 with indices 0 and 1 is written as {"id":7,"index":[0,1]}.
    if (!spec.indices.empty()) {
      text += R"(,"index":[)";
      for (std::size_t i = 0; i < spec.indices.size(); ++i) {
        if (i > 0) text += ',';
        text += std::to_string(spec.indices[i]);
      }
      text += ']';
    }
    text += '}';
  }
  text += R"(]},"req_id":1,"type":"dataref_subscribe_values"})";
  return sub;
}

// from_chars accepts neither leading white space nor a plus sign, so both are removed first. Just
// one plus goes: "++5" is refused.
std::optional<std::uint64_t> parse_update_key(std::string_view key) {
  key = trim_white_space(key);
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  // The digits must run to the end and fit: "12a" and 18446744073709551616 both give nullopt.
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return id;
}

namespace {

// Reads an update message in one pass, without building the whole document:
// only the values of subscribed ids are built. They are kept aside and merged
// once the whole text has parsed, so a malformed message changes nothing.
class UpdateReader {
 public:
  using Value = nlohmann::json;
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  // Keeps a reference, so the map must outlive the reader.
  explicit UpdateReader(const IdsToKeys& ids_to_keys) : ids_to_keys_(ids_to_keys) {}

  // The callbacks return true even for content they drop, because false would abort the parse;
  // parse_error is the one that returns false.
  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(number_integer_t v) { return value(v); }
  bool number_unsigned(number_unsigned_t v) { return value(v); }
  bool number_float(number_float_t v, const string_t&) { return value(v); }
  bool string(string_t& v) {
    // A text directly under the root's "type" is judged here; a repeated "type" overwrites the
    // earlier verdict.
    if (skip_ == 0 && depth_ == 1 && top_ == Top::Type) {
      is_update_ = v == "dataref_update_values";
      return true;
    }
    return value(std::move(v));
  }
  bool binary(binary_t&) { return value(nullptr); }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (skip_ > 0) return true;
    if (depth_ == 1) {
      top_ = k == "type" ? Top::Type : k == "data" ? Top::Data : Top::Other;
    } else if (depth_ == 2 && in_data_) {
      // Cleared first, so that the value of an unknown or malformed id is dropped instead of
      // landing in the previous id's slot.
      slot_.reset();
      if (const auto id = parse_update_key(k)) {
        if (const auto found = ids_to_keys_.find(*id); found != ids_to_keys_.end()) {
          slot_ = found->second;
        }
      }
    } else {
      pending_key_ = std::move(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // After a successful parse.
  WsTextKind finish(DatarefValues& values) {
    // "type" may come after "data" in the text, so it can be judged only now.
    if (!root_object_ || !is_update_) return WsTextKind::Ignored;
    for (auto& [slot, v] : entries_) values.set(slot, std::move(v));
    return WsTextKind::Update;
  }

 private:
  enum class Top { Other, Type, Data };

  // Where a value at the current position goes: nullptr to drop it.
  Value* target() {
    // Inside a subscribed value, the innermost open container takes the new element; otherwise a
    // known id starts a new entry.
    if (!building_.empty()) {
      Value& parent = *building_.back();
      if (parent.is_array()) {
        parent.push_back(nullptr);
        return &parent.back();
      }
      return &parent[pending_key_];
    }
    if (depth_ == 2 && in_data_ && slot_) {
      entries_.emplace_back(*slot_, nullptr);
      return &entries_.back().second;
    }
    return nullptr;
  }

  bool value(Value v) {
    if (skip_ > 0) return true;
    if (depth_ == 0) return true;  // a root that is not an object
    if (depth_ == 1) {
      if (top_ == Top::Type) is_update_ = false;  // "type" that is not a text
      // A later "data" that is not an object cancels the values of an earlier one.
      if (top_ == Top::Data) in_data_ = false, entries_.clear();
      return true;
    }
    if (Value* t = target()) *t = std::move(v);
    return true;
  }

  bool open(Value empty) {
    // Within a skipped container, nesting is counted in skip_ alone; depth_ rose once on entry.
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    const bool is_object = empty.is_object();
    if (depth_ == 0) {
      root_object_ = is_object;
      if (!is_object) skip_ = 1;
      ++depth_;
      return true;
    }
    if (depth_ == 1) {
      if (top_ == Top::Data && is_object) {
        in_data_ = true;
        entries_.clear();  // the last "data" counts, as in a parsed document
      } else {
        if (top_ == Top::Type) is_update_ = false;
        if (top_ == Top::Data) in_data_ = false, entries_.clear();
        skip_ = 1;
      }
      ++depth_;
      return true;
    }
    Value* t = target();
    if (t == nullptr) {
      skip_ = 1;
      ++depth_;
      return true;
    }
    *t = std::move(empty);
    // The pointer stays good while the container is open, because its parent and entries_ get no
    // further element until it closes.
    building_.push_back(t);
    ++depth_;
    return true;
  }

  bool close() {
    if (skip_ > 0) {
      // For {"other":{"a":[1]}}, skip_ runs 1, 2, 1, 0 while depth_ stays at 2, then drops to 1.
      if (--skip_ == 0) --depth_;
      return true;
    }
    // The value being built, the data object or the root.
    if (!building_.empty()) building_.pop_back();
    // in_data_ stays set after the data object closes. That does no harm: a later container at
    // this level is either skipped or a new "data".
    --depth_;
    return true;
  }

  const IdsToKeys& ids_to_keys_;
  int depth_ = 0;
  int skip_ = 0;  // > 0: inside a container whose contents do not matter
  bool root_object_ = false;
  bool is_update_ = false;
  bool in_data_ = false;
  Top top_ = Top::Other;
  std::optional<std::uint8_t> slot_;
  std::string pending_key_;
  // Innermost container last; the pointers lead into entries_.
  std::vector<Value*> building_;
  std::vector<std::pair<std::uint8_t, Value>> entries_;
};

}  // namespace

WsTextKind handle_ws_text(std::string_view text, const IdsToKeys& ids_to_keys,
                          DatarefValues& values) {
  if (json::holds_nul(text)) return WsTextKind::Ignored;
  UpdateReader reader(ids_to_keys);
  // The parser is strict by default, so text after the JSON value fails as well and finish() is
  // not reached.
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return WsTextKind::Ignored;
  return reader.finish(values);
}

}  // namespace tarnel
