#pragma once
// The follower's recent holder positions. Every frame the follower shows the
// holder's aircraft as it was 100 ms ago on the holder's clock, interpolated
// between the samples around that moment, or carried on from the newest one
// for at most 250 ms when samples run late.
#include <cstdint>
#include <deque>
#include <optional>

#include "crew_core/interp/clock_offset.h"
#include "crew_core/packet/samples.h"

namespace tarnel::crew {

class PhysicsBuffer {
 public:
  static constexpr std::uint64_t kRenderDelayMs = 100;
  static constexpr std::uint64_t kMaxExtrapolationMs = 250;
  static constexpr std::uint64_t kGapMs = 1000;
  static constexpr std::size_t kCapacity = 8;

  // Takes a sample that arrived at local time `now`. Out-of-order samples
  // are ignored; a gap of more than a second empties the buffer first.
  void add_sample(const PhysicsSample& s, std::uint64_t now);
  // The sample to show at local time `now`; none with fewer than two.
  std::optional<PhysicsSample> interpolate(std::uint64_t now);
  void clear();

  bool snapped() const noexcept { return snapped_; }
  std::size_t size() const noexcept { return samples_.size(); }
  const ClockOffset& clock() const noexcept { return clock_; }

 private:
  std::deque<PhysicsSample> samples_;
  ClockOffset clock_;
  bool snapped_ = false;
};

}  // namespace tarnel::crew
