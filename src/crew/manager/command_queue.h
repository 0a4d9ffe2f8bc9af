#pragma once
// A bounded multi-producer, single-consumer queue: a crew runtime's command queue.
//
//   auto [tx, rx] = make_command_queue<RuntimeCommand>(256);
//   tx.try_send(cmd);                    // never waits: false when full or closed
//   co_await tx.send(std::move(cmd));    // waits for room: false once closed
//   while (auto c = co_await rx.receive()) { ... }   // nullopt once every sender is gone
//
// Dropping the receiver, or shutting it, closes the queue: items still in it are dropped,
// waiting and later sends fail.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/notify.h"

namespace tarnel {

namespace detail {
template <class T>
struct CommandQueueState {
  explicit CommandQueueState(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  Notify ready;  // an item came, or the last sender left
  Notify room;   // an item was taken, or the receiver left
};
}  // namespace detail

template <class T>
class CommandSender {
 public:
  CommandSender() = default;
  explicit CommandSender(std::shared_ptr<detail::CommandQueueState<T>> state)
      : state_(std::move(state)) {}
  CommandSender(const CommandSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  CommandSender(CommandSender&&) noexcept = default;
  CommandSender& operator=(CommandSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~CommandSender() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify();
  }

  // Never waits. False (and the value dropped) when the queue is full or closed.
  bool try_send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive || state_->items.size() >= state_->capacity) return false;
      state_->items.push_back(std::move(value));
    }
    state_->ready.notify();
    return true;
  }

  // Waits for room. False once the queue is closed.
  boost::asio::awaitable<bool> send(T value) const {
    auto state = state_;
    if (!state) co_return false;
    for (;;) {
      enum class Outcome { Wait, Sent, Closed } outcome = Outcome::Wait;
      bool more_room = false;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive) {
          outcome = Outcome::Closed;
        } else if (state->items.size() < state->capacity) {
          state->items.push_back(std::move(value));
          more_room = state->items.size() < state->capacity;
          outcome = Outcome::Sent;
        }
      }
      if (outcome == Outcome::Closed) {
        state->room.notify();  // pass the wake-up on to the next waiting sender
        co_return false;
      }
      if (outcome == Outcome::Sent) {
        if (more_room) state->room.notify();
        state->ready.notify();
        co_return true;
      }
      co_await state->room.wait();
    }
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  std::shared_ptr<detail::CommandQueueState<T>> state_;
};

template <class T>
class CommandReceiver {
 public:
  CommandReceiver() = default;
  explicit CommandReceiver(std::shared_ptr<detail::CommandQueueState<T>> state)
      : state_(std::move(state)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~CommandReceiver() { close(); }

  // Closes the queue while the receiver is kept: what waits in it is dropped, every later
  // send fails, and a waiting receive() answers nullopt. Safe from any thread, also while
  // another task waits in receive().
  void shut() const {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      std::swap(dropped, state_->items);
    }
    state_->room.notify();
    state_->ready.notify();
  }

  // The next item; nullopt once every sender is gone and nothing is left, or once shut.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    for (;;) {
      std::optional<T> item;
      bool ended = false;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive) {
          ended = true;
        } else if (!state->items.empty()) {
          item.emplace(std::move(state->items.front()));
          state->items.pop_front();
        } else if (state->senders == 0) {
          ended = true;
        }
      }
      if (item) {
        state->room.notify();
        co_return item;
      }
      if (ended) co_return std::nullopt;
      co_await state->ready.wait();
    }
  }

 private:
  void close() {
    shut();
    state_.reset();
  }

  std::shared_ptr<detail::CommandQueueState<T>> state_;
};

template <class T>
std::pair<CommandSender<T>, CommandReceiver<T>> make_command_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::CommandQueueState<T>>(capacity);
  return {CommandSender<T>(state), CommandReceiver<T>(state)};
}

}  // namespace tarnel
