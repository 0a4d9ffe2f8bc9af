#include "base/startup_gate.h"

#include "base/select.h"

namespace tarnel {

StartupGate::StartupGate() : opened_(make_watch<bool>(false).first) {}

void StartupGate::open() {
  if (!opened_.get()) opened_.send(true);
}

bool StartupGate::is_open() const {
  return opened_.get();
}

boost::asio::awaitable<void> StartupGate::wait(Clock& clock, Clock::Duration cap) const {
  WatchReceiver<bool> seen = opened_.subscribe();
  if (seen.get()) co_return;
  // The only value after false is true, so the first change is the opening.
  auto opened = seen.next();
  auto capped = clock.sleep_for(cap);
  (void)co_await select(std::move(opened), std::move(capped));
}

}  // namespace tarnel
