#pragma once
// Task commands and other short work on the program's asynchronous runtime.
#include <functional>
#include <memory>

#include "ports/task_spawner.h"

namespace tarnel {

class Runtime;

class RuntimeTasks final : public TaskSpawner {
 public:
  explicit RuntimeTasks(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  // Runs `work` as one task on a worker thread.
  void spawn(std::function<void()> work) override;

 private:
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace tarnel
