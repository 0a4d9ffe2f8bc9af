#include "base/runtime.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;

namespace tarnel {
namespace {

[[noreturn]] void die(const char* what_happened, std::exception_ptr error) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "tarnel: fatal: %s: %s\n", what_happened, what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::size_t default_workers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  asio::co_spawn(asio::make_strand(executor), std::move(task), [](std::exception_ptr error) {
    if (error) die("a task ended with an unhandled exception", error);
  });
}

// One event loop per worker, each run by its own thread. A task stays on the worker it was
// started on: handing a message from one task to another on the same worker costs no thread
// wake-up and no lock hand-over, where one loop shared by every worker wakes a second thread
// for nearly every event (to take over waiting on the sockets) and lets the tasks of one
// message chain wander between threads. Tasks started from a worker start on that worker, so
// what a task sets going (its readers, its helpers) shares its thread; tasks started from
// other threads are dealt out to the workers in turn.
class WorkerLoop : public asio::io_context {
 public:
  // Concurrency hint 1: this loop is run by one thread only, which lets it keep work posted
  // from its own thread to itself instead of waking other threads.
  WorkerLoop() : asio::io_context(1) {}
  // Teardown runs in two passes over every loop (see ~Impl), so these are needed from outside.
  using asio::io_context::destroy;
  using asio::io_context::shutdown;
};

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options)
      : worker_count(options.worker_threads == 0 ? default_workers() : options.worker_threads),
        pool(options.max_blocking_threads, options.blocking_keep_alive) {
    loops.reserve(worker_count);
    work.reserve(worker_count);
    for (std::size_t i = 0; i < worker_count; ++i) {
      loops.push_back(std::make_unique<WorkerLoop>());
      work.push_back(asio::make_work_guard(*loops.back()));
    }
  }

  ~Impl() {
    // A task's frame can hold timers or sockets of another worker's loop, and a task waiting
    // on such an object is owned by that loop. First every loop drops its unfinished tasks
    // (their destructors may still reach the other loops' objects, which are all alive),
    // then the loops' services go.
    work.clear();
    for (auto& loop : loops) loop->shutdown();
    for (auto& loop : loops) loop->destroy();
  }

  void worker_main(std::size_t index) {
    current = this;
    current_loop = loops[index].get();
    try {
      loops[index]->run();
    } catch (...) {
      // Handlers of tasks spawned here never throw; this is someone else's co_spawn or post.
      die("a handler on the runtime threw", std::current_exception());
    }
  }

  asio::io_context& pick_loop() {
    if (current == this) return *current_loop;
    return *loops[next_loop.fetch_add(1, std::memory_order_relaxed) % loops.size()];
  }

  static thread_local const Impl* current;
  static thread_local asio::io_context* current_loop;

  const std::size_t worker_count;
  std::vector<std::unique_ptr<WorkerLoop>> loops;  // torn down by ~Impl: they own the tasks
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::atomic<std::size_t> next_loop{0};
  std::vector<std::thread> workers;
  BlockingPool pool;
  std::mutex join_mutex;
  bool joined = false;
};

thread_local const Runtime::Impl* Runtime::Impl::current = nullptr;
thread_local asio::io_context* Runtime::Impl::current_loop = nullptr;

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
  impl_->workers.reserve(impl_->worker_count);
  for (std::size_t i = 0; i < impl_->worker_count; ++i) {
    impl_->workers.emplace_back([impl = impl_.get(), i] { impl->worker_main(i); });
  }
}

Runtime::~Runtime() {
  stop();
  join();
}

asio::any_io_executor Runtime::executor() const {
  return impl_->pick_loop().get_executor();
}

void Runtime::spawn(asio::awaitable<void> task) {
  tarnel::spawn(executor(), std::move(task));
}

BlockingPool& Runtime::blocking_pool() {
  return impl_->pool;
}

void Runtime::stop() {
  for (auto& loop : impl_->loops) loop->stop();
}

void Runtime::join() {
  if (on_worker_thread()) throw std::logic_error("Runtime::join from a runtime thread");
  std::lock_guard lock(impl_->join_mutex);
  if (impl_->joined) return;
  for (auto& t : impl_->workers) t.join();
  impl_->pool.shutdown();
  impl_->work.clear();
  impl_->joined = true;
}

std::size_t Runtime::worker_count() const {
  return impl_->worker_count;
}

bool Runtime::on_worker_thread() const {
  return Impl::current == impl_.get();
}

}  // namespace tarnel
