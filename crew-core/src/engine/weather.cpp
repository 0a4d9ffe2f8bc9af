/*
 * Judges whether this station and the holder fly in the same weather. read_weather takes a local
 * sample, the holder's latest is kept in holder_, and WeatherWatch::step queues both and sets the
 * result. Normally that is a comparison of the two newest samples. If the holder's weather changed
 * over a full window while the local weather did not, the result is PeerStatic instead. step needs
 * both samples; until then the result stays as it was.
 */
#include "crew_core/engine/weather.h"

#include <cmath>

#include "crew_core/common/angles.h"
#include "crew_core/common/saturate.h"

namespace tarnel::crew {

namespace {
constexpr double kWindSpeedKt = 10;
constexpr double kWindDirectionDeg = 30;
constexpr double kPressureMb = 2;

// The limits are uneven: 1600 and 5000 m open the next band, but exactly 10000 m still belongs to
// band 2.
int visibility_band(double metres) {
  if (metres < 1600) return 0;
  if (metres < 5000) return 1;
  if (metres <= 10000) return 2;
  return 3;
}

// Leaves out the time, so that samples taken at different moments can count as unchanged weather.
bool same_weather(const WeatherSample& a, const WeatherSample& b) {
  return a.wind_velocity == b.wind_velocity && a.wind_direction == b.wind_direction &&
         a.temperature == b.temperature && a.pressure == b.pressure &&
         a.visibility == b.visibility && a.precipitation == b.precipitation;
}

// Appends `s` unless it is the sample already at the back, then drops what
// lies before the last 30 s and anything beyond the bound.
void push_weather_sample(std::deque<WeatherSample>& q, const WeatherSample& s) {
  if (q.empty() || q.back().time != s.time || !same_weather(q.back(), s)) q.push_back(s);
  const std::uint64_t newest = q.back().time;
  // Looks at the second sample so that one at or beyond the window's edge stays; otherwise the
  // queue could not span the full window step asks for. With samples every 5 s up to 35 s, the one
  // at 0 goes and the one at 5 s stays, a span of 30 s. Testing the order first keeps the
  // subtraction from wrapping.
  while (q.size() >= 2 && newest >= q[1].time && newest - q[1].time >= WeatherWatch::kWindowMs) {
    q.pop_front();
  }
  while (q.size() > WeatherWatch::kMaxQueue) q.pop_front();
}
}  // namespace

std::string_view wx_item_name(WxItem item) noexcept {
  switch (item) {
    case WxItem::Wind:
      return "Wind";
    case WxItem::Pressure:
      return "Pressure";
    case WxItem::Visibility:
      return "Visibility";
    case WxItem::Precip:
      return "Precip";
  }
  return "Wind";
}

Result<WeatherSample, SimError> read_weather(SimInterface& sim, std::uint64_t now) {
  struct Var {
    const char* name;
    const char* units;
  };
  static constexpr Var vars[] = {
      {"A:AMBIENT WIND VELOCITY", "knots"}, {"A:AMBIENT WIND DIRECTION", "degrees"},
      {"A:AMBIENT TEMPERATURE", "celsius"}, {"A:AMBIENT PRESSURE", "millibars"},
      {"A:AMBIENT VISIBILITY", "meters"},   {"A:AMBIENT PRECIP STATE", "mask"},
  };
  double v[6];
  for (int i = 0; i < 6; ++i) {
    auto r = sim.read(vars[i].name, vars[i].units);
    // One failed read discards the whole sample, so no partly filled one is compared.
    if (!r) return fail(r.error());
    v[i] = *r;
  }
  return WeatherSample{now, v[0], v[1], v[2], v[3], v[4], saturate_round<std::uint8_t>(v[5])};
}

// An empty queue counts as static.
bool weather_is_static(const std::deque<WeatherSample>& queue) {
  for (const WeatherSample& s : queue) {
    if (!same_weather(s, queue.front())) return false;
  }
  return true;
}

WxStatus compare_weather(const WeatherSample& local, const WeatherSample& holder) {
  WxStatus r;
  // Wrapped so that north is no barrier: 350 and 10 degrees are 20 apart, not 340, and stay within
  // the limit.
  const double w = wrap180(local.wind_direction - holder.wind_direction);
  if (std::fabs(local.wind_velocity - holder.wind_velocity) > kWindSpeedKt ||
      std::fabs(w) > kWindDirectionDeg) {
    r.items.push_back(WxItem::Wind);
  }
  if (std::fabs(local.pressure - holder.pressure) > kPressureMb)
    r.items.push_back(WxItem::Pressure);
  // Compares bands, not metres: 5000 and 10000 m match, 1599 and 1601 m do not.
  if (visibility_band(local.visibility) != visibility_band(holder.visibility)) {
    r.items.push_back(WxItem::Visibility);
  }
  if (local.precipitation != holder.precipitation) r.items.push_back(WxItem::Precip);
  r.kind = r.items.empty() ? WxStatus::Kind::Match : WxStatus::Kind::Mismatch;
  return r;
}

void WeatherWatch::step(const std::optional<WeatherSample>& local) {
  if (!local || !holder_) return;
  push_weather_sample(local_, *local);
  // holder_ stays until a newer sample replaces it; pushing the same one again adds nothing.
  push_weather_sample(holder_queue_, *holder_);
  const std::uint64_t first = holder_queue_.front().time;
  const std::uint64_t last = holder_queue_.back().time;
  // The span is measured in the holder's timestamps, and its queue must cover the whole window
  // before the local weather can be called static.
  if (last >= first && last - first >= kWindowMs && !weather_is_static(holder_queue_) &&
      weather_is_static(local_)) {
    result_ = WxStatus{WxStatus::Kind::PeerStatic, {}};
    return;
  }
  result_ = compare_weather(*local, *holder_);
}

void WeatherWatch::reset() {
  holder_.reset();
  local_.clear();
  holder_queue_.clear();
  result_.reset();
}

}  // namespace tarnel::crew
