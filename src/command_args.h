#pragma once
// Taking a command's arguments out of its payload. The first argument that
// cannot be taken stops the call with the shell's argument-error text, which
// names the command and the key.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "commands.h"

namespace tarnel {

struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CommandArgs {
 public:
  CommandArgs(std::string command, const std::variant<std::string, RawPayload>& payload);

  std::string required_text(const char* key) const;
  std::optional<std::string> optional_text(const char* key) const;
  std::optional<bool> optional_bool(const char* key) const;
  std::optional<std::vector<std::uint64_t>> optional_u64_list(const char* key) const;
  std::optional<std::vector<std::int64_t>> optional_i64_list(const char* key) const;
  // The value of a record argument, for the record's own reader.
  const json::Value& required_value(const char* key) const;

  // Rejects the call for this key with the reader's message.
  [[noreturn]] void invalid(const char* key, const std::string& message) const;

 private:
  const json::Value* find(const char* key) const;
  [[noreturn]] void missing(const char* key) const;

  std::string command_;
  std::optional<json::Value> object_;
  std::string payload_error_;
};

}  // namespace tarnel
