/*
 * Scales time by stretching the distance from a fixed origin. now and wall_now multiply the real
 * time since origin_ by the scale, while sleep_until divides by it to find the real moment for an
 * Asio timer. The origins and the scale do not change after construction, so the methods need no
 * lock.
 */
#include "base/clock_scaled.h"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <stdexcept>

#include "base/runtime_wait.h"

namespace asio = boost::asio;

namespace tarnel {
namespace {

using Seconds = std::chrono::duration<double>;

}  // namespace

ScaledClock::ScaledClock(double scale)
    : scale_(scale),
      origin_(std::chrono::steady_clock::now()),
      wall_origin_(std::chrono::system_clock::now()) {
  // Negated so that NaN is refused too, since comparing it with zero gives false.
  if (!(scale > 0)) throw std::invalid_argument("clock scale must be above zero");
}

ScaledClock::ScaledClock(double scale, std::chrono::system_clock::time_point started)
    : ScaledClock(scale) {
  const auto ago = std::chrono::system_clock::now() - started;
  // Started 10 s ago at scale 6, origin_ moves 10 s back, so now() is already 60 s past it and
  // wall_now() reads started + 60 s.
  origin_ -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(ago);
  wall_origin_ = started;
}

Clock::TimePoint ScaledClock::now() const {
  const Seconds real = std::chrono::steady_clock::now() - origin_;
  return origin_ + std::chrono::duration_cast<Duration>(real * scale_);
}

Clock::WallTimePoint ScaledClock::wall_now() const {
  const Seconds real = std::chrono::steady_clock::now() - origin_;
  return wall_origin_ +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(real * scale_);
}

asio::awaitable<void> ScaledClock::sleep_until(TimePoint deadline) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  // The maximum stands for forever. Dividing it would give a finite moment at scales above 1 and
  // overflow the duration below 1.
  if (deadline == TimePoint::max()) {
    timer.expires_at(std::chrono::steady_clock::time_point::max());
  } else {
    // Scaled time to real: the offset from the origin shrinks by the scale.
    const Seconds scaled = deadline - origin_;
    timer.expires_at(origin_ + std::chrono::duration_cast<Duration>(scaled / scale_));
  }
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await detail::abandon();
  }
}

}  // namespace tarnel
