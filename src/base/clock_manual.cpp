/*
 * Keeps simulated time and a deadline-ordered multimap of sleeping tasks, both under one mutex.
 * sleep_until files a wait node and suspends; advance takes out the nodes that are due, sets the
 * time to their deadline and wakes them. A cancelled sleeper's node stays in the map until the
 * next purge, so the map is purged before it is read or added to.
 */
#include "base/clock_manual.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "base/runtime_wait.h"

namespace asio = boost::asio;

namespace tarnel {

ManualClock::WallTimePoint ManualClock::default_wall_start() {
  using namespace std::chrono;
  return sys_days{year{2026} / January / 1};
}

// Far from the steady epoch so that tests may subtract hours from now() freely.
ManualClock::ManualClock(WallTimePoint wall_start)
    : start_(TimePoint{} + std::chrono::hours(24 * 365)), wall_start_(wall_start), now_(start_) {}

ManualClock::~ManualClock() = default;

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::WallTimePoint ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + std::chrono::duration_cast<WallTimePoint::duration>(now_ - start_);
}

asio::awaitable<void> ManualClock::sleep_until(TimePoint deadline) {
  // Named, not a temporary inside the co_await: see the GCC 12 note in base/runtime.h.
  std::function<bool(const std::shared_ptr<detail::WaitNode>&)> arm =
      [this, deadline](const std::shared_ptr<detail::WaitNode>& node) {
        std::lock_guard lock(mutex_);
        // Tested under the lock that advance holds while it moves now_, so the deadline cannot
        // pass unnoticed between this test and the emplace. False means that no node was filed and
        // nothing will wake one.
        if (deadline <= now_) return false;
        purge_locked();
        sleepers_.emplace(deadline, node);
        slept_.notify_all();
        return true;
      };
  co_await detail::suspend(std::move(arm));
}

void ManualClock::advance(Duration duration, const std::function<void()>& settle) {
  if (duration < Duration::zero()) throw std::invalid_argument("ManualClock cannot go back");
  TimePoint target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + duration;
  }
  for (;;) {
    // Filled under the lock but woken after its release: woken tasks and settle may call now() or
    // sleep_until, which take the same non-recursive mutex.
    std::vector<std::shared_ptr<detail::WaitNode>> due;
    {
      std::lock_guard lock(mutex_);
      purge_locked();
      // With sleepers at 15 s and 40 s and a target of 30 s, the first pass stops at 15 s; the
      // second finds 40 s beyond the target and sets now_ to 30 s.
      if (sleepers_.empty() || sleepers_.begin()->first > target) {
        now_ = target;
        return;
      }
      const TimePoint step = sleepers_.begin()->first;
      now_ = step;
      auto end = sleepers_.upper_bound(step);
      for (auto it = sleepers_.begin(); it != end; ++it) due.push_back(std::move(it->second));
      sleepers_.erase(sleepers_.begin(), end);
    }
    // Equal deadlines keep their insertion order in the multimap, so this wakes in deadline
    // order, then in the order the tasks went to sleep.
    for (auto& node : due) node->wake();
    if (settle) settle();
  }
}

std::size_t ManualClock::sleeper_count() const {
  std::lock_guard lock(mutex_);
  purge_locked();
  return sleepers_.size();
}

std::optional<Clock::TimePoint> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  purge_locked();
  if (sleepers_.empty()) return std::nullopt;
  return sleepers_.begin()->first;
}

std::vector<Clock::TimePoint> ManualClock::deadlines() const {
  std::lock_guard lock(mutex_);
  purge_locked();
  std::vector<TimePoint> out;
  out.reserve(sleepers_.size());
  for (const auto& [deadline, node] : sleepers_) out.push_back(deadline);
  return out;
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return slept_.wait_for(lock, timeout, [&] {
    purge_locked();
    return sleepers_.size() >= count;
  });
}

// The caller must hold mutex_. It is const because the query methods use it, hence the mutable
// sleepers_.
void ManualClock::purge_locked() const {
  std::erase_if(sleepers_, [](const auto& entry) { return !entry.second->pending(); });
}

}  // namespace tarnel
