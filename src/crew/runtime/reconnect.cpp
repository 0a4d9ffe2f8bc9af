/*
 * Drives the attempts of a member station to get back to its host, as one coroutine that acts on
 * the session only through ReconnectSession. Each round waits, fetches the session, starts a
 * runtime, makes the link and watches the runtime's status until the link opens. A failed fetch or
 * link leads to the next round with a longer wait; a session that is over, a runtime that cannot
 * start or a spent budget ends in leave().
 */
#include "crew/runtime/reconnect.h"

#include "base/select.h"

namespace tarnel {
namespace {

using HostLink = ReconnectSession::HostLink;

// Waits until the fresh runtime shows its host link open, it ends, or the limit passes.
boost::asio::awaitable<bool> host_link_opens(Clock& clock, ReconnectSession& session) {
  // Fixed once before the loop, so that a stream of status changes cannot stretch the wait beyond
  // kHostLinkLimit.
  const auto deadline = clock.now() + kHostLinkLimit;
  for (;;) {
    const HostLink link = session.host_link();
    if (link == HostLink::Open) co_return true;
    if (link == HostLink::Ended) co_return false;
    auto got = co_await select(session.status_changed(), clock.sleep_until(deadline));
    // Index 1 is the timer; a false value at index 0 means the status channel closed, so no later
    // change could show an open link.
    if (got.index() == 1 || !std::get<0>(got)) co_return false;
  }
}

}  // namespace

std::chrono::milliseconds reconnect_wait(std::uint32_t n) {
  constexpr std::chrono::milliseconds kWaits[] = {
      std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
      std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};
  // From n = 3 on the last entry is used: n = 2 gives 4000 ms, n = 3 and n = 9 both give 8000 ms.
  return kWaits[n < 3 ? n : 3];
}

boost::asio::awaitable<ReconnectEnd> reconnect_to_host(std::shared_ptr<Clock> clock,
                                                       std::shared_ptr<ReconnectSession> session) {
  const auto loss = clock->now();
  if (!session->begin()) co_return ReconnectEnd::NoSession;
  session->publish_error(kReconnectingText);

  std::chrono::milliseconds waited{0};
  for (std::uint32_t attempt = 0;; ++attempt) {
    const std::chrono::milliseconds wait = reconnect_wait(attempt);
    // Checked before sleeping, so no wait starts that would pass the budget: nine waits add up to
    // 1+2+4+6*8 = 55 s, and a tenth would make 63 s.
    bool give_up = waited + wait > kReconnectBudget;
    if (!give_up) {
      waited += wait;
      co_await clock->sleep_for(wait);
      if (!session->still_current()) co_return ReconnectEnd::Left;
      // Fetching and link waits take time that `waited` does not count, so the clock is checked
      // too.
      give_up = clock->now() - loss >= kReconnectBudget;
    }
    if (give_up) {
      co_await session->leave(kCouldNotReconnectText, true);
      co_return ReconnectEnd::SessionOver;
    }

    const ReconnectSession::Fetched fetched = co_await session->fetch_session();
    if (fetched == ReconnectSession::Fetched::Gone) {
      co_await session->leave(kSessionGoneText, false);
      co_return ReconnectEnd::SessionOver;
    }
    if (fetched == ReconnectSession::Fetched::Ended) {
      co_await session->leave(kHostEndedText, false);
      co_return ReconnectEnd::SessionOver;
    }
    if (fetched == ReconnectSession::Fetched::Failed) continue;

    ReconnectSession::StartOutcome started = session->start_runtime();
    if (std::holds_alternative<ReconnectSession::SessionGone>(started)) {
      co_return ReconnectEnd::Left;
    }
    if (auto* failure = std::get_if<std::string>(&started)) {
      // No runtime runs any more and none can be started: staying "reconnecting" would
      // leave the pilot in a session that never comes back.
      std::string reason = std::move(*failure);
      co_await session->leave(std::move(reason), true);
      co_return ReconnectEnd::SessionOver;
    }

    const bool connected = co_await session->connect_to_host();
    if (!connected) continue;
    const bool opened = co_await host_link_opens(*clock, *session);
    if (opened) {
      if (!session->succeed()) co_return ReconnectEnd::Left;
      co_return ReconnectEnd::Reconnected;
    }
    if (!session->fail_attempt()) co_return ReconnectEnd::Left;
  }
}

}  // namespace tarnel
