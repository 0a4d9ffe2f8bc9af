#pragma once
// The weather of the holder beside the local one. Followers never set the
// weather; they compare it and show the result so that the pilots can align
// it themselves.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "crew_core/common/result.h"
#include "crew_core/engine/sim_interface.h"
#include "crew_core/packet/samples.h"

namespace tarnel::crew {

enum class WxItem : std::uint8_t { Wind, Pressure, Visibility, Precip };

struct WxStatus {
  enum class Kind : std::uint8_t { Match, PeerStatic, Mismatch };
  Kind kind = Kind::Match;
  std::vector<WxItem> items;  // Mismatch only, in WxItem order

  friend bool operator==(const WxStatus&, const WxStatus&) = default;
};

std::string_view wx_item_name(WxItem item) noexcept;

Result<WeatherSample, SimError> read_weather(SimInterface& sim, std::uint64_t now);

// True when every sample has the same weather (times aside), or there is none.
bool weather_is_static(const std::deque<WeatherSample>& queue);

// The items in which two samples differ enough to matter to a pilot.
WxStatus compare_weather(const WeatherSample& local, const WeatherSample& holder);

// The follower's comparison over the last half minute of both weathers.
class WeatherWatch {
 public:
  // Each queue spans 30 s of samples taken every 5 s; the bound keeps it
  // finite whatever the sample times say.
  static constexpr std::size_t kMaxQueue = 16;
  static constexpr std::uint64_t kWindowMs = 30000;

  void holder_sample(const WeatherSample& s) { holder_ = s; }
  // One comparison step with the local weather just read (none when that
  // failed).
  void step(const std::optional<WeatherSample>& local);
  // A new holder: its weather has not been seen yet.
  void reset();

  const std::optional<WxStatus>& result() const noexcept { return result_; }
  void forget_result() { result_.reset(); }
  std::size_t local_queue_size() const noexcept { return local_.size(); }
  std::size_t holder_queue_size() const noexcept { return holder_queue_.size(); }

 private:
  std::optional<WeatherSample> holder_;
  std::deque<WeatherSample> local_;
  std::deque<WeatherSample> holder_queue_;
  std::optional<WxStatus> result_;
};

}  // namespace tarnel::crew
