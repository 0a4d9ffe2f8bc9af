#pragma once
// The simulator hub: receives the simulator link's messages and publishes the
// simulator status.
#include <functional>
#include <memory>

#include "base/json_strict.h"

namespace tarnel {

// Called with the written SimStatus, synchronously, in the thread that made
// the change, while the hub holds the listener slot's lock.
using SimListener = std::function<void(json::Value status)>;

class Hub {
 public:
  virtual ~Hub() = default;
  // Replaces the one status listener.
  virtual void set_sim_listener(std::shared_ptr<const SimListener> listener) = 0;
  // (Re)starts the simulator sources and the hub loop, then publishes the
  // status once in the caller's thread.
  virtual void start_hub() = 0;
  // A copy of the current SimStatus, written as JSON; never fails.
  virtual json::Value sim_status() = 0;
};

}  // namespace tarnel
