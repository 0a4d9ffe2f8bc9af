#pragma once
// How a crew runtime hears from the session that owns it and reports back.
//
//   auto [control, channels] = make_runtime_channels();
//   start_crew_runtime(executor, clock, RuntimeSetup{..., std::move(channels)});
//   control.orders.send(RuntimeAddLink{1, link, std::move(events)});
//   while (auto report = co_await control.reports.next()) { ... }   // the newest report
//
// The crew manager supplies its own RuntimeChannels over its command queue and status
// channel; make_runtime_channels is the plain form over base/ channels.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "base/queue.h"
#include "base/watch.h"
#include "crew/runtime/runtime_order.h"
#include "crew/runtime/runtime_report.h"

namespace tarnel {

class RuntimeChannels {
 public:
  virtual ~RuntimeChannels() = default;
  // The next order; nullopt once the owner has gone (the runtime then stops). Called by one
  // task, one call at a time, while publish may be called from another.
  virtual boost::asio::awaitable<std::optional<RuntimeOrder>> next_order() = 0;
  // Every report that differs from the one before, and the final one (ended true).
  virtual void publish(const RuntimeReport& report) = 0;
};

struct RuntimeControl {
  QueueSender<RuntimeOrder> orders;
  WatchReceiver<std::optional<RuntimeReport>> reports;  // none until the first report
};

std::pair<RuntimeControl, std::unique_ptr<RuntimeChannels>> make_runtime_channels();

}  // namespace tarnel
