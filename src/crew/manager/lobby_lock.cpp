/*
 * Serves callers by ticket: lock() takes the next number and waits unless it is being served, and
 * unlock() advances the number and wakes its holder, if one is waiting.
 */
#include "crew/manager/lobby_lock.h"

#include <optional>

namespace tarnel {

boost::asio::awaitable<void> LobbyLock::lock() {
  Notify turn;
  {
    std::lock_guard guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    if (serving_ == ticket) co_return;
    waiting_.emplace(ticket, turn);
  }
  co_await turn.wait();
}

void LobbyLock::unlock() {
  std::optional<Notify> next;
  {
    std::lock_guard guard(mutex_);
    ++serving_;
    auto it = waiting_.find(serving_);
    if (it != waiting_.end()) {
      next = it->second;
      waiting_.erase(it);
    }
  }
  if (next) next->notify();
}

}  // namespace tarnel
