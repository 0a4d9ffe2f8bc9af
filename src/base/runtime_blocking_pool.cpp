/*
 * Runs queued jobs on threads started on demand, up to a limit, which retire after sitting idle
 * for the keep-alive time. submit() queues a job and starts or wakes a worker, worker_main() takes
 * jobs in order, and shutdown() drops what is still queued and joins the threads. One mutex guards
 * the queue, the counts and the thread table. A retiring worker cannot join itself, so it leaves
 * its id for a later submit() to collect.
 */
#include "base/runtime_blocking_pool.h"

#include <cstdio>
#include <cstdlib>

namespace tarnel {
namespace {
thread_local const BlockingPool* current_pool = nullptr;

[[noreturn]] void die_of_escaped_exception() {
  const char* what = "unknown exception";
  std::string text;
  try {
    // Rethrows the exception being handled, so this function must be called from inside a catch
    // block.
    throw;
  } catch (const std::exception& e) {
    text = e.what();
    what = text.c_str();
  } catch (...) {
  }
  std::fprintf(stderr, "tarnel: fatal: a blocking job threw: %s\n", what);
  std::fflush(stderr);
  std::abort();
}
}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  shutdown();
}

bool BlockingPool::submit(std::function<void()> job) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    take_finished_locked(finished);
    // Each idle thread takes one queued job; start a thread only for work no idle thread
    // will take.
    if (jobs_.size() > idle_ && alive_ < max_threads_) {
      // With two idle threads, a third queued job gives 3 > 2 and starts a thread, if the limit
      // allows.
      const std::uint64_t id = next_id_++;
      ++alive_;
      threads_.emplace(id, std::thread([this, id] { worker_main(id); }));
    } else {
      work_ready_.notify_one();
    }
  }
  for (auto& t : finished) t.join();
  return true;
}

void BlockingPool::worker_main(std::uint64_t id) {
  current_pool = this;
  // A new thread waits here until submit() has stored its handle and released the mutex.
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty() && !stopping_) {
      ++idle_;
      const bool woken =
          work_ready_.wait_for(lock, keep_alive_, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woken) break;  // idle for the keep-alive time
    }
    if (stopping_ || jobs_.empty()) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      die_of_escaped_exception();
    }
    job = nullptr;  // its captures die outside the lock
    lock.lock();
  }
  --alive_;
  finished_.push_back(id);
}

void BlockingPool::take_finished_locked(std::vector<std::thread>& out) {
  for (std::uint64_t id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    out.push_back(std::move(it->second));
    threads_.erase(it);
  }
  finished_.clear();
}

void BlockingPool::shutdown() {
  if (on_pool_thread()) throw std::logic_error("BlockingPool::shutdown from one of its threads");
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    for (auto& [id, t] : threads_) threads.push_back(std::move(t));
    threads_.clear();
    finished_.clear();
  }
  work_ready_.notify_all();
  dropped.clear();  // a dropped job tells its awaiting task (run_blocking)
  // Joined without the mutex, because each worker must take it again to leave its loop. A job
  // already running is waited for, however long it takes.
  for (auto& t : threads) t.join();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

std::size_t BlockingPool::idle_thread_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

bool BlockingPool::on_pool_thread() const {
  return current_pool == this;
}

}  // namespace tarnel
