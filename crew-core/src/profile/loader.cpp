/*
 * Turns profile text in TOML into a Profile and picks the embedded profile that fits an aircraft
 * title. parse first reads the whole document into raw records, checking types and required keys;
 * load_profile then merges the included profiles, loaded by the same function, and lays the file's
 * own variables over them. Failures travel as values up to load_profile's caller, and the first
 * one ends the load. select_profile instead treats a broken embedded profile as fatal.
 */
#include "crew_core/profile/loader.h"

#include <toml++/toml.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "crew_core/profile/embedded_table.h"

namespace tarnel::crew {

namespace {

// ---- Reading the TOML document into records ----

ProfileError invalid(std::string text) {
  return {ProfileError::Kind::InvalidToml, std::move(text)};
}

// A line of 0 means the node carries no source position, so the message goes without one.
std::string where(const toml::node& node) {
  const auto& begin = node.source().begin;
  if (begin.line == 0) return "";
  return " (line " + std::to_string(begin.line) + ", column " + std::to_string(begin.column) + ")";
}

std::string where(const toml::node* node) {
  return node ? where(*node) : "";
}

std::string quote(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 2);
  out += '"';
  out += key;
  out += '"';
  return out;
}

using Error = std::optional<ProfileError>;

// An absent key has no position of its own, so the message points at the table that lacks it.
Error missing(const toml::table& table, std::string_view key) {
  return invalid("missing key " + quote(key) + where(table));
}

Error wrong_type(const toml::node& node, std::string_view key, std::string_view want) {
  return invalid("key " + quote(key) + " must be " + std::string(want) + where(node));
}

// An absent key counts as success and leaves `out` untouched; only a value of the wrong type is an
// error. The other read_ functions follow the same rule, so callers set defaults beforehand, and
// the require_ functions turn a still empty result into an error. A returned value means failure,
// which is why callers test it and pass it on.
Error read_string(const toml::table& t, std::string_view key, std::optional<std::string>& out) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_string()) return wrong_type(*n, key, "a string");
  out = n->as_string()->get();
  return std::nullopt;
}

Error require_string(const toml::table& t, std::string_view key, std::string& out) {
  std::optional<std::string> v;
  if (auto e = read_string(t, key, v)) return e;
  if (!v) return missing(t, key);
  out = std::move(*v);
  return std::nullopt;
}

Error read_u32(const toml::table& t, std::string_view key, std::optional<std::uint32_t>& out) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  const auto want = "an integer from 0 to 4294967295";
  if (!n->is_integer()) return wrong_type(*n, key, want);
  const std::int64_t v = n->as_integer()->get();
  // TOML integers are signed 64-bit, so the range is checked before the cast; otherwise 4294967296
  // would silently become 0.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return wrong_type(*n, key, want);
  out = static_cast<std::uint32_t>(v);
  return std::nullopt;
}

Error require_u32(const toml::table& t, std::string_view key, std::uint32_t& out) {
  std::optional<std::uint32_t> v;
  if (auto e = read_u32(t, key, v)) return e;
  if (!v) return missing(t, key);
  out = *v;
  return std::nullopt;
}

Error read_number(const toml::table& t, std::string_view key, double& out) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  // Whole numbers are accepted too, so a profile may write 1 as well as 1.0.
  if (n->is_integer()) {
    out = static_cast<double>(n->as_integer()->get());
  } else if (n->is_floating_point()) {
    out = n->as_floating_point()->get();
  } else {
    return wrong_type(*n, key, "a number");
  }
  return std::nullopt;
}

Error read_bool(const toml::table& t, std::string_view key, bool& out) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_boolean()) return wrong_type(*n, key, "true or false");
  out = n->as_boolean()->get();
  return std::nullopt;
}

Error read_strings(const toml::table& t, std::string_view key, std::vector<std::string>& out) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  const toml::array* a = n->as_array();
  if (!a) return wrong_type(*n, key, "an array of strings");
  // Elements are appended as they are checked, so `out` may be partly filled when an error is
  // returned.
  for (const toml::node& el : *a) {
    if (!el.is_string()) return wrong_type(el, key, "an array of strings");
    out.push_back(el.as_string()->get());
  }
  return std::nullopt;
}

// Unicode white space (the characters with the White_Space property).
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at s[i] (valid UTF-8: TOML keys are) and
// returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& c) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte alone gives the length, which relies on valid UTF-8: a stray continuation byte
  // would be taken for the start of a two-byte sequence.
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = s.size() - i;
  // The shift leaves just the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for
  // three, 0x07 for four. For C2 A0 the lead gives 2, and 2 << 6 joined with 0x20 is 0xA0, the
  // no-break space.
  c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    char32_t c = 0;
    const std::size_t len = decode_at(s, 0, c);
    if (!is_unicode_space(c)) break;
    s.remove_prefix(len);
  }
  // The end is trimmed by whole code points too, as cutting single bytes could split a character
  // and leave broken UTF-8.
  while (!s.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    decode_at(s, start, c);
    if (!is_unicode_space(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// A signed 64-bit decimal integer with an optional sign, nothing else.
std::optional<std::int64_t> parse_map_key(std::string_view key) {
  std::string_view s = trim_unicode_space(key);
  bool negative = false;
  // At most one sign is taken off, so "+-5" fails the digit check below and a lone "-" fails as
  // empty. The plus has to go because from_chars does not accept it.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Read the magnitude with its sign so that the most negative value fits.
  std::string text = negative ? "-" : "";
  text += s;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not ensure a fit: 9223372036854775808 is one too large, sets ec and is
  // rejected rather than clamped.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

struct RawVar {
  ProfileVar var;
  bool readonly = false;
  // Keys as written; converted to integers only when the variable is
  // compiled, so that errors surface in file order.
  std::optional<std::vector<std::pair<std::string, std::string>>> map;
};

// `click` is the one optional key here; without it the default in Step stays.
Error read_step(const toml::node& node, Step& step) {
  const toml::table* t = node.as_table();
  if (!t) return wrong_type(node, "step", "a table");
  if (auto e = require_string(*t, "inc", step.inc)) return e;
  if (auto e = require_string(*t, "dec", step.dec)) return e;
  if (auto e = require_u32(*t, "max_per_frame", step.max_per_frame)) return e;
  return read_number(*t, "click", step.click);
}

Error read_var(const toml::node& node, RawVar& raw) {
  const toml::table* t = node.as_table();
  if (!t) return wrong_type(node, "var", "an array of tables");
  ProfileVar& v = raw.var;
  if (auto e = require_string(*t, "get", v.get)) return e;
  if (auto e = read_string(*t, "set", v.set)) return e;
  std::optional<std::string> units;
  if (auto e = read_string(*t, "units", units)) return e;
  if (units) v.units = std::move(*units);
  std::string cls;
  if (auto e = require_string(*t, "class", cls)) return e;
  static constexpr std::pair<std::string_view, VarClass> kClasses[] = {
      {"physics", VarClass::Physics},
      {"controls", VarClass::Controls},
      {"state", VarClass::State},
      {"bulk", VarClass::Bulk},
      {"event", VarClass::Event}};
  bool known = false;
  for (const auto& [word, c] : kClasses) {
    if (cls == word) {
      v.var_class = c;
      known = true;
    }
  }
  // Class words are matched exactly, including case, and there is no default class.
  if (!known) return invalid("unknown class " + quote(cls) + where(t->get("class")));
  if (auto e = read_number(*t, "tol", v.tol)) return e;
  // The step is filled in a local first, so v.step is set only when its required keys were all
  // read.
  if (const toml::node* s = t->get("step")) {
    Step step;
    if (auto e = read_step(*s, step)) return e;
    v.step = std::move(step);
  }
  if (auto e = read_string(*t, "transform", v.transform)) return e;
  if (const toml::node* m = t->get("map")) {
    const toml::table* mt = m->as_table();
    if (!mt) return wrong_type(*m, "map", "a table of strings");
    // Set before the loop so that an empty map table still counts as present and differs from no
    // map at all.
    raw.map.emplace();
    // The table iterates its keys sorted as text; converting them in that
    // order lets the later key win when two give the same integer.
    for (auto&& [key, value] : *mt) {
      if (!value.is_string()) return wrong_type(value, "map", "a table of strings");
      raw.map->emplace_back(std::string(key.str()), value.as_string()->get());
    }
  }
  return read_bool(*t, "readonly", raw.readonly);
}

struct RawProfile {
  std::string name;
  std::optional<std::string> label;
  std::uint32_t version = 0;
  std::vector<std::string> titles;
  std::optional<SdkKind> sdk;
  std::vector<std::string> include;
  std::vector<RawVar> vars;
};

// Keys that are not asked for here are ignored, not reported. Checks run in the order below, so
// with several mistakes the reported one is the first in this order, not necessarily the first in
// the text.
Error read_profile(const toml::table& t, RawProfile& p) {
  if (auto e = require_string(t, "name", p.name)) return e;
  if (auto e = read_string(t, "label", p.label)) return e;
  if (auto e = require_u32(t, "version", p.version)) return e;
  if (auto e = read_strings(t, "titles", p.titles)) return e;
  if (const toml::node* s = t.get("sdk")) {
    const toml::table* st = s->as_table();
    if (!st) return wrong_type(*s, "sdk", "a table");
    std::string kind;
    if (auto e = require_string(*st, "kind", kind)) return e;
    // Without an sdk table p.sdk stays empty, but a table that is present must name a known kind.
    if (kind == "pmdg777") {
      p.sdk = SdkKind::Pmdg777;
    } else if (kind == "ifly737") {
      p.sdk = SdkKind::Ifly737;
    } else {
      return invalid("unknown sdk kind " + quote(kind) + where(st->get("kind")));
    }
  }
  if (auto e = read_strings(t, "include", p.include)) return e;
  if (const toml::node* vars = t.get("var")) {
    const toml::array* a = vars->as_array();
    if (!a) return wrong_type(*vars, "var", "an array of tables");
    for (const toml::node& el : *a) {
      RawVar raw;
      if (auto e = read_var(el, raw)) return e;
      p.vars.push_back(std::move(raw));
    }
  }
  return std::nullopt;
}

Result<RawProfile, ProfileError> parse(std::string_view text) {
  toml::table table;
  // The parser reports syntax errors by throwing; they are turned into a ProfileError here so that
  // callers handle them like the errors of read_profile.
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::string message(e.description());
    const auto& begin = e.source().begin;
    if (begin.line != 0) {
      message +=
          " (line " + std::to_string(begin.line) + ", column " + std::to_string(begin.column) + ")";
    }
    return fail(invalid(std::move(message)));
  }
  RawProfile raw;
  if (auto e = read_profile(table, raw)) return fail(std::move(*e));
  return raw;
}

// The variable list being built, with the position of each `get`.
class VarList {
 public:
  // Replaces a variable with the same `get` in place, else appends.
  void merge(ProfileVar var) {
    // The position passed is the index the variable gets if it is new; for a known name it is
    // discarded and the stored one is used. The key is copied, so moving `var` afterwards does not
    // disturb it. Merging B and C into A, B gives A, new B, C.
    auto [it, inserted] = positions_.try_emplace(var.get, list_.size());
    if (inserted) {
      list_.push_back(std::move(var));
    } else {
      list_[it->second] = std::move(var);
    }
  }
  // Leaves positions_ pointing into a list that has been moved out, so it must come after the last
  // merge.
  std::vector<ProfileVar> take() { return std::move(list_); }

 private:
  std::vector<ProfileVar> list_;
  std::unordered_map<std::string, std::size_t> positions_;
};

// Changes only A to Z; bytes of non-ASCII characters pass through, so accented letters still
// compare by case.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Result<Profile, ProfileError> load_profile(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return fail(std::move(parsed).error());
  RawProfile& raw = *parsed;

  VarList list;
  // Includes go in first, in the order listed, so a later include replaces an earlier one's
  // variable and the file's own variables replace both. Only variables are taken over; name,
  // label, titles, version and sdk of an included profile are dropped.
  for (const std::string& name : raw.include) {
    auto included_text = embedded_profile_text(name);
    if (!included_text) return fail(ProfileError{ProfileError::Kind::MissingInclude, name});
    auto included = load_profile(*included_text);
    if (!included) return fail(std::move(included).error());
    for (ProfileVar& v : included->vars) list.merge(std::move(v));
  }

  // Tracks this file's names apart from the merged list, because repeating an included name is a
  // deliberate override while repeating one within the file is an error.
  std::unordered_set<std::string> own_gets;
  for (RawVar& raw_var : raw.vars) {
    ProfileVar& v = raw_var.var;
    if (!own_gets.insert(v.get).second) {
      return fail(ProfileError{ProfileError::Kind::DuplicateVar, v.get});
    }
    // The `get` key must exist but may be an empty string, and a step needs a value to read in
    // order to know how far to click.
    if (v.step && v.get.empty()) {
      return fail(ProfileError{ProfileError::Kind::StepWithoutGet, v.get});
    }
    if (raw_var.map) {
      std::map<std::int64_t, std::string> map;
      for (auto& [key, code] : *raw_var.map) {
        auto k = parse_map_key(key);
        if (!k) return fail(invalid("map key " + key + " is not an integer"));
        // Keys "01" and "1" both give 1; "01" sorts first as text, so the entry of "1" remains.
        map[*k] = std::move(code);
      }
      v.map = std::move(map);
    }
    // Local aircraft variables are written back under their own name unless
    // the profile says they are read-only.
    if (!v.set && !raw_var.readonly && v.get.starts_with("L:")) v.set = v.get;
    // An override replaces the included variable as a whole. A step, map or tolerance that the new
    // entry leaves out is not inherited.
    list.merge(std::move(v));
  }

  Profile profile;
  profile.name = raw.name;
  // The name stands in for a missing label, so the label is empty only if the profile writes it so
  // or its name is empty.
  profile.label = raw.label ? *raw.label : raw.name;
  profile.titles = std::move(raw.titles);
  profile.vars = list.take();
  profile.version = raw.version;
  profile.sdk = raw.sdk;
  return profile;
}

// Names are compared exactly and the text is returned as a copy. An empty result is what
// load_profile reports as MissingInclude.
std::optional<std::string> embedded_profile_text(std::string_view name) {
  for (const auto& entry : detail::kEmbeddedProfileTexts) {
    if (entry.name == name) return std::string(entry.text);
  }
  return std::nullopt;
}

std::vector<std::string> embedded_profile_names() {
  std::vector<std::string> names;
  for (const auto& entry : detail::kEmbeddedProfileTexts) names.emplace_back(entry.name);
  return names;
}

Profile select_profile(std::string_view title) {
  std::vector<Profile> profiles;
  profiles.reserve(detail::kEmbeddedProfileTexts.size());
  // Every embedded profile is loaded on each call, before any title is compared, so one that fails
  // to load aborts the program whichever aircraft is asked for.
  for (const auto& entry : detail::kEmbeddedProfileTexts) {
    auto loaded = load_profile(entry.text);
    if (!loaded) {
      // A string_view need not end in a zero byte, so its length is passed as the precision.
      std::fprintf(stderr, "embedded profile %.*s: %s\n", static_cast<int>(entry.name.size()),
                   entry.name.data(), loaded.error().message().c_str());
      std::abort();
    }
    profiles.push_back(std::move(loaded).value());
  }
  const std::string lowered = ascii_lower(title);
  // Table order decides between several matches: the first profile with a fragment anywhere in the
  // title wins, not the longest fragment. An empty fragment would match every title.
  for (Profile& p : profiles) {
    for (const std::string& fragment : p.titles) {
      if (lowered.find(ascii_lower(fragment)) != std::string::npos) return std::move(p);
    }
  }
  // With no match the first table entry serves as the default, so the order of the table matters
  // here as well.
  return std::move(profiles.front());
}

}  // namespace tarnel::crew
