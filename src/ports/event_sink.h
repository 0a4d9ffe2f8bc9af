#pragma once
#include <string>

namespace tarnel {

// Delivers one front-end event to every listener of that name in every
// window. Called on the main thread only; answers false when the shell could
// not deliver it (callers ignore that).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool deliver(const std::string& name, const std::string& payload_json) = 0;
};

}  // namespace tarnel
