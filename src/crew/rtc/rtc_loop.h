#pragma once
// Internal to the WebRTC module: the one background thread that drives GStreamer. Started
// on first use (which also initialises GStreamer), it runs a GLib main loop on a
// GMainContext of its own for the life of the process.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/oneshot.h"

namespace tarnel::rtc::detail {

// Runs `fn` on the loop thread: later when called from elsewhere, at once when called on
// the loop thread itself. Thread-safe.
void run_on_loop(std::function<void()> fn);

// Runs `fn` on the loop thread once `delay_ms` have passed. Thread-safe.
void run_on_loop_after(unsigned delay_ms, std::function<void()> fn);

bool on_loop_thread();

// Runs `fn(reply)` on the loop thread and waits for the value it (or anything it hands the
// reply to) sends; nullopt when the reply is dropped unsent. Name the callable before the
// co_await (g++ 12 coroutine fault, base/runtime.h).
template <class T, class F>
boost::asio::awaitable<std::optional<T>> ask_loop(F fn) {
  auto [tx, rx] = make_oneshot<T>();
  auto reply = std::make_shared<OneShotSender<T>>(std::move(tx));
  run_on_loop([fn = std::move(fn), reply]() mutable { fn(std::move(*reply)); });
  co_return co_await rx.receive();
}

}  // namespace tarnel::rtc::detail
