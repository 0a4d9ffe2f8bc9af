#pragma once
// The program's asynchronous runtime: worker threads running Asio tasks (C++20 coroutines)
// and a pool for blocking calls.
//
//   tarnel::Runtime rt;                       // one worker per core; RuntimeOptions to change
//   rt.spawn(flight_loop(clock, std::move(rx)));        // coroutine parameters by value
//   rt.spawn([state]() -> boost::asio::awaitable<void> {   // a lambda is kept alive while
//     co_await state->run();                               //   its task runs, so captures
//   });                                                    //   are safe here
//   auto load = [path] { return read_file(path); };          // inside a task: name the
//   std::string data = co_await rt.blocking(std::move(load));  //   lambda first (below)
//
// GCC 12 note (applies to every coroutine in the program): a lambda that captures objects
// with destructors, or a braced aggregate (`Config{...}`), created as an argument inside a
// co_await expression is destroyed twice by g++ 12.2, which corrupts reference counts and
// frees memory twice. Write
//   auto call = [p = std::move(p)] { ... };  co_await rt.blocking(std::move(call));
// never
//   co_await rt.blocking([p = std::move(p)] { ... });
// Temporaries of ordinary classes (std::string, awaitables, durations) are not affected,
// and neither are lambdas outside co_await expressions (rt.spawn([...]() -> ... {...})).
//
// Each worker runs its own event loop. A task started from a worker runs on that worker for its
// whole life, so the tasks one task sets going share its thread and hand work to each other
// without waking another thread; tasks started from other threads are dealt out to the workers
// in turn. A task must therefore never block its worker waiting for another task (it would
// wait for itself): wait with co_await, and put blocking calls on the blocking pool.
//
// Every spawned task gets its own strand: the task and the branches of its select() never
// run at the same time, so a task needs no lock for its own locals. Objects shared between
// tasks or with other threads need their own lock, or go through the channels in base/.
//
// An exception that escapes a task is a broken invariant: the process prints one line on
// stderr and aborts. Expected failures must be handled inside the task.
//
// To stop a task from outside, give it a stop signal (Notify, OneShot, Watch) and let it
// select on that. Destroying the Runtime stops the workers, waits for running blocking
// calls, and destroys every unfinished task without resuming it; anything holding an
// executor of the runtime (timers, sockets) must be gone by then.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/runtime_blocking_pool.h"

namespace tarnel {

struct RuntimeOptions {
  std::size_t worker_threads = 0;  // 0: one per processor core
  std::size_t max_blocking_threads = BlockingPool::kDefaultMaxThreads;
  std::chrono::milliseconds blocking_keep_alive = BlockingPool::kDefaultKeepAlive;
};

// Starts `task` on a new strand of `executor`; an escaping exception aborts the process.
// For executors other than the Runtime's (e.g. a test's io_context).
void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

// Same for a callable returning the task; the callable lives until the task ends.
template <class F>
requires std::same_as<std::invoke_result_t<F&>, boost::asio::awaitable<void>>
void spawn(const boost::asio::any_io_executor& executor, F make_task) {
  // Parameters of a coroutine live in its frame, so the lambda's captures outlive the task.
  auto own = [](F f) -> boost::asio::awaitable<void> { co_await f(); };
  spawn(executor, own(std::move(make_task)));
}

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // stop(), join(), then unfinished tasks are destroyed
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // An executor of a worker (not a strand): the calling worker's own, or, from any other
  // thread, the next worker's in turn. Thread-safe.
  boost::asio::any_io_executor executor() const;

  // Thread-safe; from any thread.
  void spawn(boost::asio::awaitable<void> task);
  template <class F>
  requires std::same_as<std::invoke_result_t<F&>, boost::asio::awaitable<void>>
  void spawn(F make_task) { tarnel::spawn(executor(), std::move(make_task)); }

  // Runs `call` on the blocking pool; resumes the awaiting task with its result or exception.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> blocking(F call) {
    return run_blocking(blocking_pool(), std::move(call));
  }
  BlockingPool& blocking_pool();

  // Asks the workers to return; tasks are not resumed any more. Thread-safe, idempotent.
  void stop();
  // Waits for the workers, then shuts the blocking pool down. Not from a runtime thread.
  void join();

  std::size_t worker_count() const;
  bool on_worker_thread() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnel
