#pragma once
// The simulator hub: receives the simulator link's messages, hands each
// accepted sample to the flight service, and publishes the simulator status.
#include <functional>
#include <memory>
#include <optional>

#include "sim/sim_status.h"

namespace tarnel {

// Called with the status, synchronously, in the thread that made the change,
// while the hub holds the listener slot's lock.
using SimListener = std::function<void(const SimStatus& status)>;

class Hub {
 public:
  virtual ~Hub() = default;
  // Replaces the one status listener.
  virtual void set_sim_listener(std::shared_ptr<const SimListener> listener) = 0;
  // (Re)starts the simulator sources and the hub loop, then publishes the
  // status once in the caller's thread.
  virtual void start_hub() = 0;
  // A copy of the current status; never fails.
  virtual SimStatus sim_status() = 0;
  // The latest sample of the active simulator with its identity; none without one.
  virtual std::optional<SimSnapshot> sim_snapshot() = 0;
};

}  // namespace tarnel
