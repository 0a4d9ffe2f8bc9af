#pragma once
#include <functional>

namespace tarnel {

// Runs work on the program's asynchronous runtime, off the main thread. The
// caller never waits for the work and never gets a handle to it.
class TaskSpawner {
 public:
  virtual ~TaskSpawner() = default;
  virtual void spawn(std::function<void()> work) = 0;
};

}  // namespace tarnel
