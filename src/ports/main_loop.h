#pragma once
#include <functional>

namespace tarnel {

// The thread of the window system's event loop. Window, menu and tray work
// happens there; everyone else hands it over with post and never waits for it.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queues the job to run on the main thread after the jobs posted before it.
  // Never blocks and never runs the job inline.
  virtual void post(std::function<void()> job) = 0;
};

}  // namespace tarnel
