#pragma once
// A wake-up notification between tasks and threads.
//
//   tarnel::Notify wake;                  // copies share one notification
//   wake.notify();                        // any thread, never blocks
//   co_await wake.wait();                 // in a task
//
// notify() wakes one waiting task; with nobody waiting it stores a single permit that the
// next wait() consumes at once, so a notify that comes before the wait is not lost, and
// several notifies before a wait coalesce into one wake-up.
//
// wait() can be raced in select(): when it loses, it ends its branch quietly and no
// notification is consumed (a wake that arrived in the same instant is handed back to the
// next waiter).
#include <boost/asio/awaitable.hpp>
#include <memory>

namespace tarnel {

class Notify {
 public:
  Notify();

  // Thread-safe; callable from any thread, including threads that run no executor.
  void notify() const;

  // Completes after a notify(). Must run in a task on a strand or a single-threaded executor
  // (tasks spawned through Runtime are).
  boost::asio::awaitable<void> wait() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnel
