#include "auth/token_refresh_loop.h"

namespace tarnel {

boost::asio::awaitable<void> token_refresh_loop(std::shared_ptr<AuthState> auth,
                                                std::shared_ptr<Clock> clock, BlockingPool& pool) {
  for (;;) {
    co_await clock->sleep_for(auth->refresh_loop_wait());
    co_await run_blocking(pool, [auth] { auth->refresh_loop_wake(); });
  }
}

}  // namespace tarnel
