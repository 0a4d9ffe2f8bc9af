/*
 * Paces samples, pings and the end of a silent session from the times passed in. Updates and ticks
 * share one last-publish time, so a publish by one holds back the other.
 */
#include "sim/xplane/sample_schedule.h"

namespace tarnel {

bool SampleSchedule::update_received(Time now) {
  // At 95 ms spacing, updates at 0, 50 and 95 ms publish at 0 and 95.
  if (last_publish_ && now - *last_publish_ < timing_.publish_spacing) return false;
  last_publish_ = now;
  return true;
}

SampleSchedule::TickAction SampleSchedule::tick(Time now, bool have_values) {
  if (now - last_message_ > timing_.silence) return TickAction::End;
  if (!have_values) return TickAction::None;
  if (last_publish_ && now - *last_publish_ < timing_.idle_publish) return TickAction::None;
  last_publish_ = now;
  return TickAction::Publish;
}

bool SampleSchedule::ping_due(Time now) {
  if (now - last_message_ < timing_.ping_after) return false;
  if (last_ping_ && now - *last_ping_ < timing_.ping_after) return false;
  last_ping_ = now;
  return true;
}

}  // namespace tarnel
