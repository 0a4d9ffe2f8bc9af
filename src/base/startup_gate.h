#pragma once
// The moment the front end's first screen has its answer. Work that only background checks
// need at start (their first requests load the HTTP library with some thirty libraries of
// its own) waits for it, so it does not compete with what the pilot waits for; never longer
// than a cap, as a program started in the background may show no screen for a long time.
//
//   auto gate = std::make_shared<StartupGate>();
//   co_await gate->wait(*clock, std::chrono::seconds(2));   // in a background task
//   gate->open();                                            // the first screen's answer
#include <boost/asio/awaitable.hpp>

#include "base/clock.h"
#include "base/watch.h"

namespace tarnel {

class StartupGate {
 public:
  StartupGate();

  // Any thread, never blocks; later calls change nothing.
  void open();
  bool is_open() const;

  // Completes once the gate is open (at once when it already is), or `cap` after the call
  // on `clock`, whichever comes first. Runs in a task (a strand or single-threaded executor).
  boost::asio::awaitable<void> wait(Clock& clock, Clock::Duration cap) const;

 private:
  WatchSender<bool> opened_;
};

}  // namespace tarnel
