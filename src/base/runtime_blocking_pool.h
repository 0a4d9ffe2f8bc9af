#pragma once
// A pool of threads for blocking calls (file and keychain access, C libraries that block).
// It starts no thread up front, starts one when work arrives and no thread is idle, up to a
// cap, and lets a thread end after it has idled for the keep-alive time.
//
//   auto read = [path] { return read_file(path); };  // named: see the GCC 12 note in runtime.h
//   std::string text = co_await tarnel::run_blocking(pool, std::move(read));
//
// (Runtime::blocking does the same on the runtime's own pool.) The awaiting task resumes on
// its own executor with the value, or the exception the call threw. A blocking call cannot
// be interrupted: when the awaiting task is cancelled, the call still runs to its end and
// its result is dropped.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/oneshot.h"

namespace tarnel {

class BlockingPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 512;
  static constexpr std::chrono::milliseconds kDefaultKeepAlive{10'000};

  explicit BlockingPool(std::size_t max_threads = kDefaultMaxThreads,
                        std::chrono::milliseconds keep_alive = kDefaultKeepAlive);
  ~BlockingPool();  // shutdown()
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Thread-safe. Queues `job`; returns false (dropping it) after shutdown. A job must not
  // throw: an exception escaping it ends the process. Use run_blocking to get results and
  // exceptions back.
  bool submit(std::function<void()> job);

  // Drops queued jobs, waits for running ones and joins every thread. Idempotent. Must not
  // be called from a pool thread.
  void shutdown();

  std::size_t thread_count() const;       // threads alive now
  std::size_t idle_thread_count() const;  // of which waiting for work
  std::size_t max_threads() const { return max_threads_; }
  bool on_pool_thread() const;

 private:
  void worker_main(std::uint64_t id);
  void take_finished_locked(std::vector<std::thread>& out);

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> jobs_;
  std::unordered_map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> finished_;  // threads that returned and wait to be joined
  std::uint64_t next_id_ = 0;
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

namespace detail {
template <class R>
struct BlockingOutcome {
  std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
  std::exception_ptr error;
};
}  // namespace detail

// Runs `call` on `pool` and resumes with its result. Throws what `call` threw, or
// std::runtime_error when the pool is shut down before the call ran.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, F call) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_reference_v<R>, "a blocking call must return by value");
  using Outcome = detail::BlockingOutcome<R>;

  struct Job {
    F call;
    OneShotSender<Outcome> reply;
  };
  auto [reply, result] = make_oneshot<Outcome>();
  auto job = std::make_shared<Job>(Job{std::move(call), std::move(reply)});
  pool.submit([job] {
    Outcome outcome;
    try {
      if constexpr (std::is_void_v<R>) {
        job->call();
        outcome.value.emplace();
      } else {
        outcome.value.emplace(job->call());
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    job->reply.send(std::move(outcome));
  });
  job.reset();  // the pool holds the only reference: dropping the job tells `result`

  std::optional<Outcome> outcome = co_await result.receive();
  if (!outcome) throw std::runtime_error("blocking call dropped: the pool was shut down");
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace tarnel
