#pragma once
// Latest-value channel: senders replace one shared value; receivers read the newest value and
// can wait for a newer one. Intermediate values may be skipped.
//
//   auto [tx, rx] = tarnel::make_watch<FlightView>(FlightView{});
//   tx.send(view);                            // any thread, never blocks; copy tx freely
//   FlightView now = rx.get();                // newest value, marks it seen
//   while (auto v = co_await rx.next()) {     // waits for a value newer than the last seen;
//     show(*v);                               //   nullopt once every sender is gone
//   }
//
// A receiver starts having seen the value current when it was made (make_watch, subscribe
// or a copy of another receiver). Copies of a receiver are independent receivers.
// next() can be raced in select(): a losing next() marks nothing as seen.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/notify.h"
#include "base/runtime_wait.h"

namespace tarnel {

template <class T>
class WatchReceiver;

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::uint64_t next_receiver_id = 0;
  std::vector<std::pair<std::uint64_t, Notify>> receivers;
};
}  // namespace detail

template <class T>
class WatchSender {
 public:
  // A detached sender: sends are dropped, get() is not allowed.
  WatchSender() = default;
  WatchSender(const WatchSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  WatchSender(WatchSender&& other) noexcept = default;
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~WatchSender() { release(); }

  // Thread-safe. Replaces the value and wakes every receiver. The value is kept even when no
  // receiver exists, for receivers made later by subscribe().
  void send(T value) const {
    if (!state_) return;
    std::vector<Notify> wake;
    {
      std::lock_guard lock(state_->mutex);
      std::swap(state_->value, value);  // the old value dies outside the lock
      ++state_->version;
      wake.reserve(state_->receivers.size());
      for (auto& entry : state_->receivers) wake.push_back(entry.second);
    }
    for (auto& n : wake) n.notify();
  }

  // The current value.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A new receiver that has seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::vector<Notify> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) {
        for (auto& entry : state_->receivers) wake.push_back(entry.second);
      }
    }
    for (auto& n : wake) n.notify();
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.state_, other.seen_) {}
  WatchReceiver(WatchReceiver&& other) noexcept
      : state_(std::move(other.state_)),
        id_(other.id_),
        seen_(other.seen_),
        changed_(std::move(other.changed_)) {}
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(id_, other.id_);
    std::swap(seen_, other.seen_);
    std::swap(changed_, other.changed_);
    return *this;
  }
  ~WatchReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    auto& list = state_->receivers;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first == id_) {
        list.erase(it);
        break;
      }
    }
  }

  // The newest value; marks it seen.
  T get() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // True when a value newer than the last seen one is waiting.
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Waits for a value newer than the last seen one, marks it seen and returns it; nullopt
  // once every sender is gone and the newest value was seen. One next() at a time.
  boost::asio::awaitable<std::optional<T>> next() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    if (++ready_streak_ >= detail::kReadyStreakLimit) {
      ready_streak_ = 0;
      co_await detail::yield();
    }
    for (;;) {
      std::optional<T> value;
      {
        std::lock_guard lock(state->mutex);
        if (state->version != seen_) {
          seen_ = state->version;
          value.emplace(state->value);
        } else if (state->senders == 0) {
          break;
        }
      }
      if (value) co_return value;
      ready_streak_ = 0;
      co_await changed_.wait();
    }
    co_return std::nullopt;
  }

 private:
  friend class WatchSender<T>;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);

  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
      : WatchReceiver(state, kCurrent) {}
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (seen_ == kCurrent) seen_ = state_->version;
    id_ = state_->next_receiver_id++;
    state_->receivers.emplace_back(id_, changed_);
  }

  static constexpr std::uint64_t kCurrent = ~std::uint64_t{0};

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t id_ = 0;
  std::uint64_t seen_ = 0;
  Notify changed_;
  unsigned ready_streak_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state)};
}

}  // namespace tarnel
