#include "base/serial_jobs.h"

#include <deque>
#include <mutex>
#include <utility>

namespace tarnel {

struct SerialJobs::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool draining = false;  // a pool job is taking jobs off the queue

  // Runs jobs until the queue is empty; a job queued meanwhile is taken by this same run.
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex);
        if (jobs.empty()) {
          draining = false;
          return;
        }
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

SerialJobs::SerialJobs(BlockingPool& pool) : pool_(pool), queue_(std::make_shared<Queue>()) {}

bool SerialJobs::submit(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
    if (queue_->draining) return true;
    queue_->draining = true;
  }
  if (pool_.submit([queue = queue_] { queue->drain(); })) return true;
  std::lock_guard lock(queue_->mutex);
  queue_->jobs.clear();
  queue_->draining = false;
  return false;
}

}  // namespace tarnel
