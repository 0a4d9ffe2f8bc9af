#pragma once
// Shared by the runtime, clock and channel tests: a single-threaded io_context that the test
// drives by hand, so every interleaving is the same on every run.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <utility>

#include "base/runtime.h"

namespace tarnel::testing {

class IoTest : public ::testing::Test {
 protected:
  // Runs every handler that is ready, including those that become ready meanwhile.
  void settle() {
    io.restart();
    io.poll();
  }
  template <class F>
  void start(F make_task) {
    tarnel::spawn(io.get_executor(), std::move(make_task));
  }

  boost::asio::io_context io;
};

// Runs `task` on `rt` and blocks the test thread until it ends.
template <class F>
auto run_on(Runtime& rt, F make_task) {
  using T = typename decltype(make_task())::value_type;
  std::promise<T> done;
  auto result = done.get_future();
  rt.spawn([&done, make_task = std::move(make_task)]() mutable -> boost::asio::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await make_task();
        done.set_value();
      } else {
        done.set_value(co_await make_task());
      }
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace tarnel::testing
