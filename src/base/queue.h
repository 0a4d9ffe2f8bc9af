#pragma once
// Unbounded multi-producer, single-consumer queue between tasks and threads.
//
//   auto [tx, rx] = tarnel::make_queue<Sample>();
//   tx.send(sample);                          // any thread, never blocks; copy tx freely
//   while (auto s = co_await rx.receive()) {  // nullopt once every sender is gone and the
//     use(*s);                                //   queue is drained
//   }
//
// A send after the receiver is gone is dropped silently (send returns false). Items keep
// their order per sender. receive() can be raced in select(): a losing receive takes no item.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/notify.h"
#include "base/runtime_wait.h"

namespace tarnel {

template <class T>
class QueueReceiver;

namespace detail {
template <class T>
struct QueueState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_alive = true;
  Notify ready;
};
}  // namespace detail

template <class T>
class QueueSender {
 public:
  // A detached sender: every send is dropped.
  QueueSender() = default;
  QueueSender(const QueueSender& other) : state_(other.state_) { add_sender(); }
  QueueSender(QueueSender&& other) noexcept = default;
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() { release(); }

  // Thread-safe. Returns false (and drops the value) once the receiver is gone.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->items.push_back(std::move(value));
    }
    state_->ready.notify();
    return true;
  }

  // True once the receiver is gone (or for a detached sender).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  void add_sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify();
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  QueueReceiver(QueueReceiver&& other) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueReceiver() { close(); }

  // The next item; nullopt once every sender is gone and nothing is left. One receive at a
  // time.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    if (++ready_streak_ >= detail::kReadyStreakLimit) {
      ready_streak_ = 0;
      co_await detail::yield();
    }
    for (;;) {
      std::optional<T> item;
      {
        std::lock_guard lock(state->mutex);
        if (!state->items.empty()) {
          item.emplace(std::move(state->items.front()));
          state->items.pop_front();
        } else if (state->senders == 0) {
          break;
        }
      }
      if (item) co_return item;
      ready_streak_ = 0;
      co_await state->ready.wait();
    }
    co_return std::nullopt;
  }

  // An item if one is queued now; never waits.
  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    return item;
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
  unsigned ready_streak_ = 0;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace tarnel
