#pragma once
// Strict JSON documents.
//
// Everything read from outside (the airline server, the simulator, peers,
// files) goes through `parse`, which refuses what nlohmann-json would let pass
// silently: a key given twice in one object (at any depth), text after the
// value, invalid UTF-8 and absurd nesting. Objects keep their keys in document
// order, so a document passed on is written back in the order it came.
//
//   json::Value doc = json::parse(body);             // throws json::Error
//   if (auto doc = json::try_parse(body)) { ... }    // nullopt instead
//   std::string text = json::dump(doc);              // compact, locale-free
//
// Typed reading of records: base/json_reader.h. Writing records:
// base/json_writer.h.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnel::json {

using Value = nlohmann::ordered_json;

// A document or a value that cannot be read. `context()` names the record
// being read ("Flight"), `path()` the key path inside it ("legs[2].icao");
// either may be empty. The message never quotes values from the document, so
// it is safe to log even when the document holds secrets.
class Error : public std::runtime_error {
 public:
  Error(std::string context, std::string path, std::string reason);

  const std::string& context() const noexcept { return context_; }
  const std::string& path() const noexcept { return path_; }
  const std::string& reason() const noexcept { return reason_; }

  // The same failure seen from an enclosing value: `segment` (a key, or
  // "[i]" for an array element) goes in front of the path and `context`
  // replaces the context when not empty.
  Error nested(std::string_view segment, std::string_view context = {}) const;

 private:
  std::string context_;
  std::string path_;
  std::string reason_;
};

// Deeper documents are refused: writing and comparing values recurses.
inline constexpr std::size_t max_depth = 512;

// Parses exactly one JSON value, surrounded by nothing but whitespace. A NUL
// byte anywhere refuses the text: JSON has no place for one outside a string
// and none unescaped inside.
Value parse(std::string_view text);
std::optional<Value> try_parse(std::string_view text);

// nlohmann's parser takes a NUL byte for the end of the text and silently
// drops what follows it ("{}\0{...}" reads as {}). Readers that drive that
// parser themselves (SAX readers) refuse text for which this is true first.
bool holds_nul(std::string_view text);

// Serialises `value`. indent < 0 gives the compact form; otherwise lines are
// indented by that many spaces. Numbers never depend on the process locale; a
// double that holds a whole number keeps a fraction ("35000.0"); NaN and
// infinities become null. Strings that are not valid UTF-8 (never produced by
// `parse`) have the bad bytes replaced by U+FFFD instead of failing.
std::string dump(const Value& value, int indent = -1);

}  // namespace tarnel::json
