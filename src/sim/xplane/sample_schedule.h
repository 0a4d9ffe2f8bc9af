#pragma once
// When the connected session publishes a sample and when it gives up on a
// silent X-Plane. Pure: every call is told the time (monotonic, since any
// fixed origin), so tests drive it without a clock.
#include <chrono>
#include <optional>

namespace tarnel {

struct SessionTiming {
  // At most one publish per this spacing in answer to value updates.
  std::chrono::nanoseconds publish_spacing = std::chrono::milliseconds(95);
  // A tick publishes the values held when nothing went out for this long.
  std::chrono::nanoseconds idle_publish = std::chrono::milliseconds(900);
  // Interval of the tick timer; its first tick is due at once.
  std::chrono::nanoseconds tick = std::chrono::seconds(1);
  // The session ends at the first tick after more than this without a message.
  std::chrono::nanoseconds silence = std::chrono::seconds(30);
  // X-Plane sends nothing while no value changes (paused, cold and dark), so
  // a tick pings it when nothing arrived for this long, and again as long
  // after each ping while the quiet lasts; its pong counts as a message. A
  // simulator that is gone or hung answers none and meets the silence rule.
  std::chrono::nanoseconds ping_after = std::chrono::seconds(5);
};

class SampleSchedule {
 public:
  using Time = std::chrono::nanoseconds;
  enum class TickAction { None, Publish, End };

  SampleSchedule(Time now, SessionTiming timing) : timing_(timing), last_message_(now) {}

  // Any message from X-Plane (text, ping, pong, binary).
  void message_received(Time now) { last_message_ = now; }
  // A value update arrived (and was merged). True when a sample is due now;
  // the publish time is then recorded.
  bool update_received(Time now);
  // A tick of the timer. `have_values`: the value map is not empty.
  TickAction tick(Time now, bool have_values);
  // Asked at a tick that did not end the session: true when a ping should go
  // out now; the ping time is then recorded.
  bool ping_due(Time now);

  const SessionTiming& timing() const { return timing_; }

 private:
  SessionTiming timing_;
  Time last_message_;
  std::optional<Time> last_publish_;  // none: minus infinity
  std::optional<Time> last_ping_;     // none: no ping yet
};

}  // namespace tarnel
