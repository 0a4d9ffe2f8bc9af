#pragma once
// Internal to base/ (the channel templates include it): the one primitive every wait in
// base/ is built on. A task suspends on a WaitNode; any thread may wake it; the task's
// cancellation slot (select) ends it quietly: its frames are destroyed without resuming. Pending
// waits are owned per execution context, so an io_context that is destroyed destroys the tasks
// still waiting, exactly like its own operations.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

namespace tarnel::detail {

class WaitNode {
 public:
  virtual ~WaitNode() = default;
  // Ends the wait successfully; the task resumes on its own executor. Thread-safe.
  // Returns false when the wait had already ended (woken, cancelled or torn down).
  virtual bool wake() = 0;
  // True until the wait ends.
  virtual bool pending() const = 0;
};

// Suspends the calling task. `arm` runs once, before the task can be resumed: it stores the
// node where a waker will find it and returns true, or returns false to end the wait at
// once (after a yield). When the wait is cancelled through the task's cancellation slot
// (a select it lost), it never returns: the task's frames are destroyed on its executor.
boost::asio::awaitable<void> suspend(std::function<bool(const std::shared_ptr<WaitNode>&)> arm);

// Lets the other work on the task's executor run, then resumes; never returns when the task
// was cancelled meanwhile (as abandon()), so a caller that yields before taking an item loses
// nothing.
boost::asio::awaitable<void> yield();

// Never returns: ends the task quietly, its frames destroyed on its executor (destructors
// run, catch blocks do not). For a wait in base/ that finds its select lost; a task already
// cancelled must first turn off this_coro::throw_if_cancelled, or awaiting this throws.
boost::asio::awaitable<void> abandon();

// A receiver that keeps finding items ready never suspends; after this many in a row it
// yields once, so one busy channel cannot hold a worker thread (or a stop()) forever.
inline constexpr unsigned kReadyStreakLimit = 64;

}  // namespace tarnel::detail
