#include "auth/token_refresh_loop.h"

namespace tarnel {

boost::asio::awaitable<void> token_refresh_loop(std::shared_ptr<AuthState> auth,
                                                std::shared_ptr<Clock> clock, BlockingPool& pool) {
  for (;;) {
    // Named values, not temporaries inside co_await (g++ 12 mishandles those).
    const Clock::Duration wait = auth->refresh_loop_wait();
    co_await clock->sleep_for(wait);
    auto wake = [auth] { auth->refresh_loop_wake(); };
    co_await run_blocking(pool, wake);
  }
}

}  // namespace tarnel
