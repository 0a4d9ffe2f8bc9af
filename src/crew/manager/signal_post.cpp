/*
 * Sends a link's queued signals to the peer as blocking API calls that run on the pool, so the
 * coroutine only waits for the answer. signal_sender awaits post_signal for one signal before
 * taking the next, so a signal that is being retried holds back those queued behind it.
 * post_signal returns the same way after success and after giving up, so its caller cannot tell
 * which happened.
 */
#include "crew/manager/signal_post.h"

#include <chrono>

#include "crew/manager/crew_endpoints.h"

namespace tarnel {
namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryWait{500};

}  // namespace

bool is_retryable(const RequestError& error) {
  switch (error.kind) {
    case RequestError::Kind::network:
      return true;
    case RequestError::Kind::auth:
      return error.auth_error && error.auth_error->kind == AuthError::Kind::network;
    case RequestError::Kind::message:
      return error.status == 408 || error.status == 429 || error.status >= 500;
  }
  return false;
}

boost::asio::awaitable<void> post_signal(SignalPoster poster, std::string session_id, MemberId to,
                                         SignalKind kind, std::string payload) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Captures copies rather than moving, because a later attempt needs the same session id and
    // payload again.
    auto call = [api = poster.api, session_id, to, kind, payload] {
      return send_crew_signal(*api, session_id, to, kind, payload);
    };
    ApiResponse answer = co_await run_blocking(*poster.blocking, std::move(call));
    if (!answer.error) co_return;
    if (!is_retryable(*answer.error)) co_return;
    co_await poster.clock->sleep_for(kRetryWait);
  }
}

boost::asio::awaitable<void> signal_sender(SignalPoster poster, std::string session_id, MemberId to,
                                           std::shared_ptr<QueueReceiver<LinkSignal>> signals) {
  while (auto signal = co_await signals->receive()) {
    co_await post_signal(poster, session_id, to, signal->kind, std::move(signal->payload));
  }
}

}  // namespace tarnel
