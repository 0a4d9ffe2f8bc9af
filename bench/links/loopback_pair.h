#pragma once
// Two ends of one peer link on 127.0.0.1 for the link and crew benchmarks: a runtime that
// lives as long as the process, a way to wait for a task on it, and the pair itself with
// its signals carried from one end to the other (as the crew server would carry them).
#include <boost/asio/awaitable.hpp>
#include <future>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/runtime.h"
#include "crew/rtc/peer_link.h"

namespace tarnel::bench {

Runtime& bench_runtime();

// Runs `task` on the benchmark runtime and waits for its result.
template <class T>
T run(boost::asio::awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  auto wrap = [](boost::asio::awaitable<T> t,
                 std::shared_ptr<std::promise<T>> d) -> boost::asio::awaitable<void> {
    d->set_value(co_await std::move(t));
  };
  bench_runtime().spawn(wrap(std::move(task), done));
  return result.get();
}

struct LoopbackPair {
  LinkSetup offerer;
  LinkSetup answerer;
};

// Both ends made and their signals carried; they open on their own (watch their events).
// None when the WebRTC layer could not make them.
boost::asio::awaitable<std::optional<LoopbackPair>> make_loopback_pair(
    std::shared_ptr<Clock> clock);

}  // namespace tarnel::bench
