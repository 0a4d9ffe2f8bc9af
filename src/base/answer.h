#pragma once
#include <functional>
#include <string>
#include <utility>

#include "base/json_strict.h"

namespace tarnel {

// What a command answers: a JSON value, or a rejection carrying one English
// sentence (or the shell's own text) as a JSON string.
struct Answer {
  bool ok = true;
  json::Value value;

  static Answer success(json::Value value = nullptr) { return {true, std::move(value)}; }
  static Answer failure(std::string sentence) { return {false, json::Value(std::move(sentence))}; }
};

// Answers a call exactly once; may be called from any thread.
using Responder = std::function<void(Answer)>;

}  // namespace tarnel
