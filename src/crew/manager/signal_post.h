#pragma once
// Posting a link's signals to the peer through the airline server: one post is tried at most
// three times, 500 ms apart, and only after a failure worth repeating; a link's signals go
// out one at a time, in queue order. Failures are dropped silently.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "api/api_client.h"
#include "base/clock.h"
#include "base/queue.h"
#include "base/runtime_blocking_pool.h"
#include "crew/manager/crew_records.h"
#include "crew/rtc/signal_kind.h"

namespace tarnel {

// No answer, a token refresh that could not reach the server, 408, 429 or 500 and above.
bool is_retryable(const RequestError& error);

struct SignalPoster {
  std::shared_ptr<ApiClient> api;
  BlockingPool* blocking = nullptr;
  std::shared_ptr<Clock> clock;
};

boost::asio::awaitable<void> post_signal(SignalPoster poster, std::string session_id, MemberId to,
                                         SignalKind kind, std::string payload);

// Drains one link's signal queue through post_signal until the queue is closed and empty.
boost::asio::awaitable<void> signal_sender(SignalPoster poster, std::string session_id, MemberId to,
                                           std::shared_ptr<QueueReceiver<LinkSignal>> signals);

}  // namespace tarnel
