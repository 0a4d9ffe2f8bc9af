#pragma once
// The background task that refreshes the access token shortly before it
// expires. It sleeps on the given clock (5 s while signed out or stale, else
// until 60 s before expiry, never less than 5 s) and does its keychain and
// network work on the blocking pool. It runs until its task is destroyed;
// failures are silent and tried again at the next wake-up.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "auth/auth_state.h"
#include "base/clock.h"
#include "base/runtime_blocking_pool.h"

namespace tarnel {

boost::asio::awaitable<void> token_refresh_loop(std::shared_ptr<AuthState> auth,
                                                std::shared_ptr<Clock> clock, BlockingPool& pool);

}  // namespace tarnel
