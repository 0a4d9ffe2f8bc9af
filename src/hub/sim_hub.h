#pragma once
// The meeting point of the simulator link and the rest of the program: starts
// the X-Plane source, receives its messages on one queue, keeps the board of
// link statuses, identities and the latest sample, publishes SimStatus to
// one listener, and hands accepted samples on through hooks (the flight
// bookkeeping and crew presence plug in there).
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/sim_status.h"
#include "sim/xplane/xplane_link.h"

namespace tarnel {

// What the hub calls outside its own lock, on the hub task.
struct SimHubHooks {
  // The active flight logs "Connected to {label}" / "Lost connection to {label}".
  std::function<void(bool connected, std::string_view label)> link_changed;
  // An accepted sample of the active simulator, with that simulator's ICAO type.
  std::function<void(const SimState& sample, const std::string& aircraft_icao)> sample;
  // Once per second of sample wall clock, before the status is published.
  std::function<void()> tick;
};

struct SimHubOptions {
  std::string xplane_host{kDefaultXplaneHost};
  NearestFn nearest;  // the airport table's nearest entry; none: no nearest airport
  SimHubHooks hooks;
  XplaneLinkOptions link;
};

class SimHub {
 public:
  using Listener = std::function<void(const SimStatus&)>;

  SimHub(boost::asio::any_io_executor executor, SimHubOptions options);
  // Raises the stop signal (the source and the hub task end) and drops the
  // listener and hooks, waiting for a call in progress.
  ~SimHub();
  SimHub(const SimHub&) = delete;
  SimHub& operator=(const SimHub&) = delete;

  // Replaces the listener. It is called with the hub's listener lock held and
  // must not call set_listener.
  void set_listener(Listener listener);
  // (Re)starts the X-Plane source and the hub task with a fresh board, then
  // publishes the status once in the caller's thread.
  void start();
  SimStatus status() const;
  std::optional<SimSnapshot> snapshot() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnel
