#pragma once
// What an airline-data command answers: a JSON value, or one English sentence
// for the pilot (carried as a JSON string, as the front end receives it).
#include <string>
#include <utility>

#include "base/json.h"

namespace tarnel {

struct AirlineAnswer {
  bool ok = true;
  json::Value value;  // the answer, or the sentence when !ok

  static AirlineAnswer success(json::Value value) { return {true, std::move(value)}; }
  static AirlineAnswer failure(std::string sentence) {
    return {false, json::Value(std::move(sentence))};
  }
  // The sentence of a failure.
  std::string sentence() const { return ok ? std::string() : value.get<std::string>(); }
};

}  // namespace tarnel
