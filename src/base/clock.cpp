#include "base/clock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/runtime_wait.h"

namespace asio = boost::asio;

namespace tarnel {

asio::awaitable<void> Clock::sleep_for(Duration duration) {
  const TimePoint start = now();
  // Saturate: "sleep for Duration::max()" must mean "forever", not a signed overflow.
  const TimePoint deadline =
      duration > TimePoint::max() - start ? TimePoint::max() : start + duration;
  co_await sleep_until(deadline);
}

Clock::TimePoint SystemClock::now() const {
  return std::chrono::steady_clock::now();
}

Clock::WallTimePoint SystemClock::wall_now() const {
  return std::chrono::system_clock::now();
}

asio::awaitable<void> SystemClock::sleep_until(TimePoint deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // A sleep that loses a select ends its branch quietly, as the other waits in base/ do.
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) {
    co_await asio::this_coro::throw_if_cancelled(false);  // or the co_await below would throw
    co_await detail::abandon();
  }
}

}  // namespace tarnel
