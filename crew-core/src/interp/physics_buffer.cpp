/*
 * Keeps a short run of samples in strictly rising time order and turns a local time into one
 * sample to draw. Arrivals also feed the clock estimate, which interpolate uses to move local time
 * onto the holder's clock. The moment then falls before, inside or after the buffer, giving the
 * oldest sample, a blend or a dead-reckoned one.
 */
#include "crew_core/interp/physics_buffer.h"

#include <cstdio>
#include <cstdlib>

#include "crew_core/interp/dead_reckon.h"

namespace tarnel::crew {

namespace {
constexpr double kGroundHoldAglFt = 50.0;
constexpr double kGroundHoldSpeedKt = 5.0;
}  // namespace

void PhysicsBuffer::add_sample(const PhysicsSample& s, std::uint64_t now) {
  if (!samples_.empty()) {
    const std::uint64_t newest = samples_.back().time;
    if (newest >= s.time) return;
    if (s.time - newest > kGapMs) {
      // The clock estimate survives a gap; clear() drops it too.
      samples_.clear();
      snapped_ = true;
    }
  }
  clock_.observe(now, s.time);
  samples_.push_back(s);
  while (samples_.size() > kCapacity) samples_.pop_front();
}

void PhysicsBuffer::clear() {
  samples_.clear();
  clock_.reset();
}

std::optional<PhysicsSample> PhysicsBuffer::interpolate(std::uint64_t now) {
  snapped_ = false;
  if (samples_.size() < 2) return std::nullopt;
  // Signed arithmetic keeps an early time from wrapping: 40 - 100 gives -60, which becomes 0 and
  // selects the oldest sample, as does a missing offset.
  const std::int64_t remote_now = clock_.to_remote(now).value_or(0);
  const std::int64_t delayed = remote_now - static_cast<std::int64_t>(kRenderDelayMs);
  const std::uint64_t render = delayed > 0 ? static_cast<std::uint64_t>(delayed) : 0;

  const PhysicsSample& newest = samples_.back();
  PhysicsSample result = samples_.front();
  if (render <= samples_.front().time) {
    // Before the buffer: the oldest sample as it is.
  } else if (render > newest.time) {
    const std::uint64_t ahead = render - newest.time;
    if (ahead > kMaxExtrapolationMs) {
      result = dead_reckon(newest, newest.time + kMaxExtrapolationMs,
                           static_cast<double>(kMaxExtrapolationMs) / 1000.0);
    } else {
      result = dead_reckon(newest, render, static_cast<double>(ahead) / 1000.0);
    }
  } else {
    bool found = false;
    // Times rise strictly and render lies after the first and not after the last, so a pair is
    // always found. With samples at 1000 and 1050, render 1020 gives f = 20 / 50 = 0.4.
    for (std::size_t i = 0; i + 1 < samples_.size(); ++i) {
      const PhysicsSample& a = samples_[i];
      const PhysicsSample& b = samples_[i + 1];
      if (a.time <= render && render <= b.time) {
        const std::uint64_t span = b.time - a.time;
        const double f =
            static_cast<double>(render - a.time) / static_cast<double>(span == 0 ? 1 : span);
        result = blend_samples(a, b, f);
        result.time = render;
        found = true;
        break;
      }
    }
    if (!found) {
      std::fputs("render time inside the buffer\n", stderr);
      std::abort();
    }
  }
  // On or near the ground, height comes straight from the newest sample, neither blended nor
  // carried on.
  if (newest.on_ground || (newest.altitude_above_ground < kGroundHoldAglFt &&
                           newest.ground_velocity < kGroundHoldSpeedKt)) {
    result.altitude = newest.altitude;
    result.altitude_above_ground = newest.altitude_above_ground;
    result.on_ground = newest.on_ground;
  }
  return result;
}

}  // namespace tarnel::crew
