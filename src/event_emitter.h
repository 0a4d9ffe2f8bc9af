#pragma once
// Sends front-end events. The payload is written at once, in the caller's
// thread; delivery is handed to the main loop and never waited for, so an
// emitter may be called while a service holds its locks.
#include <memory>
#include <optional>
#include <string>

#include "base/json_strict.h"
#include "ports/event_sink.h"
#include "ports/main_loop.h"

namespace tarnel {

class EventEmitter {
 public:
  EventEmitter(std::shared_ptr<MainLoop> main_loop, std::shared_ptr<EventSink> sink);

  // False when the name breaks the event-name rule or the payload cannot be
  // written; then nothing is sent. None is sent as null.
  bool emit(const std::string& name, const std::optional<json::Value>& payload);

  // Letters, digits, "-", "/", ":" and "_", at least one.
  static bool valid_event_name(const std::string& name);

 private:
  std::shared_ptr<MainLoop> main_loop_;
  std::shared_ptr<EventSink> sink_;
};

}  // namespace tarnel
