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
  Capabilities caps{"v1", std::nullopt};
  for (const auto& v : *versions) {
    if (!v.is_string()) return std::nullopt;
    if (v.get_ref<const std::string&>() == "v2") caps.api_version = "v2";
  }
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
    if (found == ids.end()) continue;
    sub.ids_to_keys[found->second] = spec.key;
    if (!first) text += ',';
    first = false;
    text += R"({"id":)";
    text += std::to_string(found->second);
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

std::optional<std::uint64_t> parse_update_key(std::string_view key) {
  key = trim_white_space(key);
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return id;
}

WsTextKind handle_ws_text(std::string_view text, const IdsToKeys& ids_to_keys,
                          DatarefValues& values) {
  // Updates are read leniently: only the ids and values matter here.
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return WsTextKind::Ignored;
  const auto type = doc.find("type");
  if (type == doc.end() || !type->is_string()) return WsTextKind::Ignored;
  if (type->get_ref<const std::string&>() != "dataref_update_values") return WsTextKind::Ignored;
  const auto data = doc.find("data");
  if (data != doc.end() && data->is_object()) {
    for (auto& [key, value] : data->items()) {
      const auto id = parse_update_key(key);
      if (!id) continue;
      const auto slot = ids_to_keys.find(*id);
      if (slot == ids_to_keys.end()) continue;
      values.set(slot->second, std::move(value));
    }
  }
  return WsTextKind::Update;
}

}  // namespace tarnel
