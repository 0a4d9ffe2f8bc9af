#pragma once
// The main loop port on GLib's default main context, and the task pool that
// stands for the asynchronous runtime.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ports/main_loop.h"
#include "ports/task_spawner.h"

namespace tarnel {

class GlibMainLoop final : public MainLoop, public std::enable_shared_from_this<GlibMainLoop> {
 public:
  // Jobs run in the order posted, from one idle callback at a time.
  void post(std::function<void()> job) override;
  // Drops the jobs still queued and refuses new ones (the loop has ended).
  void close();

 private:
  static int dispatch(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
};

class PoolTasks final : public TaskSpawner {
 public:
  explicit PoolTasks(size_t threads);
  ~PoolTasks() override;
  void spawn(std::function<void()> work) override;
  // Abandons queued work and waits for the running work.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnel
