#include "base/notify.h"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>
#include <deque>
#include <functional>
#include <mutex>

#include "base/runtime_wait.h"

namespace asio = boost::asio;

namespace tarnel {

struct Notify::State {
  std::mutex mutex;
  bool permit = false;
  std::deque<std::shared_ptr<detail::WaitNode>> waiters;

  void notify() {
    std::lock_guard lock(mutex);
    while (!waiters.empty()) {
      auto node = std::move(waiters.front());
      waiters.pop_front();
      if (node->wake()) return;  // a cancelled waiter is skipped
    }
    permit = true;
  }
};

Notify::Notify() : state_(std::make_shared<State>()) {}

void Notify::notify() const {
  state_->notify();
}

asio::awaitable<void> Notify::wait() const {
  auto state = state_;  // the notification outlives this wait even if *this does not
  // A stored permit also goes through suspend(), which then completes after a post: a task
  // that is notified faster than it waits still lets others run.
  // Named, not a temporary inside the co_await: see the GCC 12 note in base/runtime.h.
  std::function<bool(const std::shared_ptr<detail::WaitNode>&)> arm =
      [state](const std::shared_ptr<detail::WaitNode>& node) {
        std::lock_guard lock(state->mutex);
        if (state->permit) {
          state->permit = false;
          return false;
        }
        // Waits cancelled by select() leave their nodes behind; drop them here so a loop that
        // keeps losing races does not grow the list.
        std::erase_if(state->waiters, [](const auto& n) { return !n->pending(); });
        state->waiters.push_back(node);
        return true;
      };
  co_await detail::suspend(std::move(arm));
  // Woken, but the task may have been cancelled in the same instant (a select another branch
  // won). Its result will be dropped, so hand the wake-up on instead of losing it.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    state->notify();
    co_await asio::this_coro::throw_if_cancelled(false);  // or the co_await below would throw
    co_await detail::abandon();
  }
}

}  // namespace tarnel
