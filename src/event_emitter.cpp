#include "event_emitter.h"

#include <utility>

namespace tarnel {

EventEmitter::EventEmitter(std::shared_ptr<MainLoop> main_loop, std::shared_ptr<EventSink> sink)
    : main_loop_(std::move(main_loop)), sink_(std::move(sink)) {}

bool EventEmitter::valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool EventEmitter::emit(const std::string& name, const std::optional<json::Value>& payload) {
  if (!valid_event_name(name) || !main_loop_ || !sink_) return false;
  std::string text;
  try {
    // Strict: a payload that is not valid UTF-8 is not sent.
    text = payload ? payload->dump(-1, ' ', false, json::Value::error_handler_t::strict) : "null";
  } catch (const json::Value::exception&) {
    return false;
  }
  // The queue keeps the order of the changes that caused the events.
  main_loop_->post([sink = sink_, name, text = std::move(text)] { sink->deliver(name, text); });
  return true;
}

}  // namespace tarnel
