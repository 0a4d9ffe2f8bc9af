#include "base/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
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

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options)
      : worker_count(options.worker_threads == 0 ? default_workers() : options.worker_threads),
        io(static_cast<int>(worker_count)),
        work(asio::make_work_guard(io)),
        pool(options.max_blocking_threads, options.blocking_keep_alive) {}

  void worker_main() {
    current = this;
    try {
      io.run();
    } catch (...) {
      // Handlers of tasks spawned here never throw; this is someone else's co_spawn or post.
      die("a handler on the runtime threw", std::current_exception());
    }
  }

  static thread_local const Impl* current;

  const std::size_t worker_count;
  asio::io_context io;  // destroyed last: it owns the unfinished tasks
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
  BlockingPool pool;
  std::mutex join_mutex;
  bool joined = false;
};

thread_local const Runtime::Impl* Runtime::Impl::current = nullptr;

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
  impl_->workers.reserve(impl_->worker_count);
  for (std::size_t i = 0; i < impl_->worker_count; ++i) {
    impl_->workers.emplace_back([impl = impl_.get()] { impl->worker_main(); });
  }
}

Runtime::~Runtime() {
  stop();
  join();
}

asio::any_io_executor Runtime::executor() const {
  return impl_->io.get_executor();
}

void Runtime::spawn(asio::awaitable<void> task) {
  tarnel::spawn(executor(), std::move(task));
}

BlockingPool& Runtime::blocking_pool() {
  return impl_->pool;
}

void Runtime::stop() {
  impl_->io.stop();
}

void Runtime::join() {
  if (on_worker_thread()) throw std::logic_error("Runtime::join from a runtime thread");
  std::lock_guard lock(impl_->join_mutex);
  if (impl_->joined) return;
  for (auto& t : impl_->workers) t.join();
  impl_->pool.shutdown();
  impl_->work.reset();
  impl_->joined = true;
}

std::size_t Runtime::worker_count() const {
  return impl_->worker_count;
}

bool Runtime::on_worker_thread() const {
  return Impl::current == impl_.get();
}

}  // namespace tarnel
