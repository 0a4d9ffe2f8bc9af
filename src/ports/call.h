#pragma once
// One call of a front-end command, as the shell hands it to the command surface.
#include <string>
#include <variant>
#include <vector>

#include "base/answer.h"

namespace tarnel {

// Raw bytes stand for a call whose payload is not a JSON object.
using RawPayload = std::vector<unsigned char>;

struct Call {
  std::string name;
  // The arguments as JSON text (an object), or raw bytes.
  std::variant<std::string, RawPayload> payload = std::string("{}");
  Responder respond;
};

}  // namespace tarnel
