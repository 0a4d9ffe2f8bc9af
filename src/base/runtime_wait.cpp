#include "base/runtime_wait.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace asio = boost::asio;
using boost::system::error_code;

namespace tarnel::detail {
namespace {

using Handler = asio::any_completion_handler<void(error_code)>;
class Node;

// Pending waits of one execution context. One mutex guards every node's state: waits are
// rare enough (a few per second per task) that contention does not matter, and it keeps the
// hand-over between waker, canceller and teardown simple.
//
// Handlers are posted, and destroyed, outside the mutex: a post to a context being torn down
// destroys the handler at once, and the task's destructors may wake other nodes. Teardown
// waits for posts in flight, so none reaches a context that is already gone.
class Registry {
 public:
  std::mutex mutex;
  std::condition_variable posts_done;
  bool shut_down = false;
  int posting = 0;
  std::unordered_map<Node*, std::shared_ptr<Node>> pending;

  void shutdown();

  // Posts a completion taken from a node under the mutex (which counted it in `posting`):
  // resumes the task, or, for a cancelled wait, destroys the handler on the task's executor,
  // which destroys the task's frames without resuming them.
  void post(Handler&& handler_in, asio::any_io_executor&& executor_in, bool resume) {
    {
      // Taken in here so that both go before the post counts as done: the executor may hold
      // the last reference to a strand, whose destructor reaches into its context's strand
      // service, which teardown destroys once no post is in flight.
      Handler handler(std::move(handler_in));
      const asio::any_io_executor executor(std::move(executor_in));
      // Queued, never inline: wakers may hold their own locks, and a task resumes (or is
      // destroyed) on its own executor only. Deferred rather than posted: a waker running on
      // a worker of the same context (a reader handing a message to its session, a session
      // handing a sample to the hub) keeps the woken task on its own thread, to run once the
      // waker's turn ends, instead of waking another worker for every message. From any
      // other thread this is a plain post.
      if (resume) {
        asio::defer(executor, [h = std::move(handler)]() mutable { std::move(h)(error_code()); });
      } else {
        asio::defer(executor, [h = std::move(handler)]() mutable { Handler gone(std::move(h)); });
      }
    }
    std::lock_guard lock(mutex);
    if (--posting == 0 && shut_down) posts_done.notify_all();
  }
};

class Node final : public WaitNode, public std::enable_shared_from_this<Node> {
 public:
  explicit Node(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}

  bool wake() override { return end(true); }
  bool pending() const override {
    std::lock_guard lock(registry_->mutex);
    return state_ == State::arming || state_ == State::waiting;
  }
  void cancel() { end(false); }

  // Called once `arm` has run: hands the task's handler to the node, or completes it at once
  // when the wait already ended while arming.
  void start(Handler handler, asio::any_io_executor executor) {
    {
      std::lock_guard lock(registry_->mutex);
      if (registry_->shut_down) {
        // The context is being torn down: nothing will resume this task; the handler is
        // destroyed on return, outside the lock.
        state_ = State::ended;
        return;
      }
      if (state_ != State::ended_early) {
        // Boost 1.81's any_completion_handler move assignment recurses forever; swap instead.
        handler_.swap(handler);
        executor_ = std::move(executor);
        state_ = State::waiting;
        registry_->pending.emplace(this, shared_from_this());
        return;
      }
      state_ = State::ended;
      ++registry_->posting;
    }
    registry_->post(std::move(handler), std::move(executor), early_resume_);
  }

 private:
  friend class Registry;
  enum class State { arming, ended_early, waiting, ended };

  bool end(bool resume) {
    Handler handler;
    asio::any_io_executor executor;
    {
      std::lock_guard lock(registry_->mutex);
      switch (state_) {
        case State::arming:
          state_ = State::ended_early;
          early_resume_ = resume;
          return true;
        case State::ended_early:
        case State::ended:
          return false;
        case State::waiting:
          break;
      }
      state_ = State::ended;
      handler.swap(handler_);
      executor = std::move(executor_);
      ++registry_->posting;
      // The caller holds a reference, so erasing ours does not destroy this node.
      registry_->pending.erase(this);
    }
    registry_->post(std::move(handler), std::move(executor), resume);
    return true;
  }

  std::shared_ptr<Registry> registry_;
  State state_ = State::arming;
  bool early_resume_ = true;
  Handler handler_;
  asio::any_io_executor executor_;
};

void Registry::shutdown() {
  std::vector<Handler> handlers;
  std::vector<asio::any_io_executor> executors;
  std::unordered_map<Node*, std::shared_ptr<Node>> nodes;
  {
    std::unique_lock lock(mutex);
    shut_down = true;
    for (auto& [raw, node] : pending) {
      node->state_ = Node::State::ended;
      handlers.emplace_back(std::move(node->handler_));
      executors.push_back(std::move(node->executor_));
    }
    nodes.swap(pending);
    posts_done.wait(lock, [&] { return posting == 0; });
  }
  // Destroying a handler destroys the waiting task, whose destructors may wake other nodes:
  // they find them ended, so nothing is posted to the context being torn down.
  handlers.clear();
  executors.clear();
}

class WaitService final : public asio::execution_context::service {
 public:
  using key_type = WaitService;
  static inline asio::execution_context::id id;

  explicit WaitService(asio::execution_context& context)
      : asio::execution_context::service(context), registry_(std::make_shared<Registry>()) {}

  const std::shared_ptr<Registry>& registry() const { return registry_; }

 private:
  void shutdown() override { registry_->shutdown(); }

  std::shared_ptr<Registry> registry_;
};

struct CancelWait {
  std::weak_ptr<Node> node;
  void operator()(asio::cancellation_type type) const {
    if (type == asio::cancellation_type::none) return;
    if (auto n = node.lock()) n->cancel();
  }
};

}  // namespace

asio::awaitable<void> suspend(std::function<bool(const std::shared_ptr<WaitNode>&)> arm) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::shared_ptr<Registry> registry =
      asio::use_service<WaitService>(asio::query(executor, asio::execution::context)).registry();

  // Named, not a temporary inside the co_await: see the GCC 12 note in base/runtime.h.
  auto initiation = [&](auto handler) {
    auto node = std::make_shared<Node>(registry);
    asio::any_io_executor handler_executor = asio::get_associated_executor(handler, executor);
    // The type-erased handler installs its own cancellation state in the task's slot and
    // offers a slot of its own: the cancel handler goes there, after erasing.
    Handler erased(std::move(handler));
    auto slot = erased.get_cancellation_slot();
    if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{node});
    if (!arm(node)) node->wake();
    node->start(std::move(erased), std::move(handler_executor));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
      std::move(initiation), asio::use_awaitable);
}

asio::awaitable<void> yield() {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    co_await asio::this_coro::throw_if_cancelled(false);  // or the co_await below would throw
    co_await abandon();
  }
}

asio::awaitable<void> abandon() {
  // Dropping the handler unwinds the task through its executor, as a context that is torn
  // down does with the tasks still waiting on it.
  auto initiation = [](auto handler) { auto gone = std::move(handler); };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                        asio::use_awaitable);
}

}  // namespace tarnel::detail
