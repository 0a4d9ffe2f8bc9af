#pragma once
// Blocking jobs that must not overtake one another: each runs on the blocking pool, one at a
// time, in the order they were queued, without holding a pool thread while the queue is empty.
//
//   SerialJobs keychain(runtime.blocking_pool());
//   keychain.submit([auth] { auth->forget_tokens(); });
//   keychain.submit([auth, done] { done(auth->has_stored_refresh_token()); });  // sees the above
//
// Thread-safe. The pool must outlive the queue's jobs (the runtime that owns it joins them).
#include <functional>
#include <memory>

#include "base/runtime_blocking_pool.h"

namespace tarnel {

class SerialJobs {
 public:
  explicit SerialJobs(BlockingPool& pool);

  // Queues `job` after the jobs queued before it. False (dropping the job) when the pool has
  // shut down. A job must not throw.
  bool submit(std::function<void()> job);

 private:
  struct Queue;
  BlockingPool& pool_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace tarnel
