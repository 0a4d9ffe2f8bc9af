/*
 * Wraps a plain function in a coroutine that runs it once without suspending.
 */
#include "shell/runtime_tasks.h"

#include <boost/asio/awaitable.hpp>

#include "base/runtime.h"

namespace tarnel {

void RuntimeTasks::spawn(std::function<void()> work) {
  runtime_->spawn([work = std::move(work)]() -> boost::asio::awaitable<void> {
    work();
    co_return;
  });
}

}  // namespace tarnel
