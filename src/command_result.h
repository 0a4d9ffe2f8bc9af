#pragma once
#include <functional>
#include <string>
#include <utility>

#include "app_json.h"

namespace tarnel {

// What a command answers: a JSON value, or a rejection carrying one English
// sentence (or the shell's own text) as a JSON string.
struct Answer {
  bool ok = true;
  Json value;

  static Answer success(Json value = nullptr) { return {true, std::move(value)}; }
  static Answer failure(std::string sentence) { return {false, Json(std::move(sentence))}; }
};

// Answers a call exactly once; may be called from any thread.
using Responder = std::function<void(Answer)>;

}  // namespace tarnel
