// The frame of the station holding the controls: sample the simulator and
// tell the others.
#include <algorithm>
#include <cmath>

#include "crew_core/engine/engine.h"
#include "crew_core/engine/zulu_clock.h"

namespace tarnel::crew {

namespace {

constexpr std::uint64_t kPhysicsPeriodMs = 50;
constexpr std::uint64_t kControlsPeriodMs = 50;
constexpr std::uint64_t kFullControlsPeriodMs = 500;
constexpr std::uint64_t kStatePeriodMs = 50;
constexpr std::uint64_t kBulkPeriodMs = 1000;
constexpr std::uint64_t kClockPeriodMs = 1000;
constexpr std::uint64_t kWeatherPeriodMs = 5000;
// However often peers ask, a full snapshot goes out at most once a second.
constexpr std::uint64_t kSnapshotMinIntervalMs = 1000;

std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) {
  return now > since ? now - since : 0;
}

// A timer that has never run is due at once.
bool due(const std::optional<std::uint64_t>& last, std::uint64_t now, std::uint64_t period) {
  return !last || elapsed(now, *last) >= period;
}

}  // namespace

// Knobs are turned before anything is sampled, so the sends read the simulator after this frame's
// clicks.
void Engine::holder_frame(SimInterface& sim, std::uint64_t now, Packets& out) {
  step_holder_knobs(sim, now);
  send_physics(sim, now, out);
  send_controls(sim, now, out);
  send_state(sim, now, out);
  send_bulk(sim, now, out);
  // A request inside the quiet second stays pending: asked for 300 ms after the last snapshot, it
  // is answered by the first frame at least 1000 ms after it.
  if (snapshot_requested_ && due(last_snapshot_, now, kSnapshotMinIntervalMs)) {
    snapshot_requested_ = false;
    last_snapshot_ = now;
    out.emplace_back(full_snapshot(sim));
  }
  for (Packet& p : holder_queue_) out.push_back(std::move(p));
  holder_queue_.clear();
  send_clock_and_weather(sim, now, out);
}

// Moves each knob that has a target towards it, a few clicks per frame. The target is dropped once
// the knob settles or gives up, and also on a failed read or click, so a failure is not retried
// here.
void Engine::step_holder_knobs(SimInterface& sim, std::uint64_t now) {
  for (std::size_t i = 0; i < profile_.vars.size(); ++i) {
    const ProfileVar& v = profile_.vars[i];
    StepState& s = holder_steps_[i];
    if (!v.step || !s.target) continue;
    auto value = read_var(sim, static_cast<VarIndex>(i));
    if (!value) {
      s.target.reset();
      continue;
    }
    const double distance = difference(static_cast<VarIndex>(i), *s.target, *value);
    const StepResult r =
        step_controller(s, v.step->max_per_frame, now, v.step->click, v.tol, *value, distance);
    if (std::holds_alternative<StepSettled>(r) || std::holds_alternative<StepGaveUp>(r)) {
      s.target.reset();
    } else if (const auto* c = std::get_if<StepClicks>(&r)) {
      if (sim.send_clicks(*v.step, c->direction, c->count)) {
        s.record_send(c->direction, *value, now);
      } else {
        s.target.reset();
      }
    }
  }
}

// Reads the position variables at most every 50 ms. A name reported Unavailable is remembered and
// not read again; after any other error the last good value stays in physics_values_ and goes into
// the sample.
void Engine::send_physics(SimInterface& sim, std::uint64_t now, Packets& out) {
  if (!due(last_physics_, now, kPhysicsPeriodMs)) return;
  for (std::size_t k = 0; k < kPhysicsVarCount; ++k) {
    const PhysicsVar& var = kPhysicsVars[k];
    if (std::find(unavailable_physics_.begin(), unavailable_physics_.end(), var.name) !=
        unavailable_physics_.end()) {
      continue;
    }
    auto r = sim.read(var.name, var.units);
    if (r) {
      physics_values_[k] = *r;
      physics_read_[k] = true;
    } else if (r.error().kind == SimError::Kind::Unavailable) {
      unavailable_physics_.emplace_back(var.name);
    }
  }
  // Set before the checks below, so that a station which may not send still reads only once per
  // period.
  last_physics_ = now;
  // Without a position read from this simulator, the stored zeros would put
  // every follower's aircraft at 0°N 0°E at sea level.
  if (different_aircraft_ || !physics_read_[kLatitude] || !physics_read_[kLongitude] ||
      !physics_read_[kAltitude]) {
    return;
  }
  PhysicsSample sample = sample_from_values(physics_values_);
  sample.time = now;
  // Physics, Controls and Bulk draw on the same sequence_, so gaps within one kind are normal.
  // Receivers test only whether a number is newer, not whether it is the next one.
  out.emplace_back(Physics{epoch_, ++sequence_, sample});
}

// Builds two lists in one pass: what moved beyond tol since it was last sent, and everything not
// quiet. The full list repairs what a lost packet left out, while the changed list keeps moving
// controls smooth between full ones.
void Engine::send_controls(SimInterface& sim, std::uint64_t now, Packets& out) {
  std::vector<ValuePair> changed, full;
  std::vector<VarIndex> changed_local, full_local;
  for (VarIndex i : writable_[static_cast<std::size_t>(VarClass::Controls)]) {
    auto peer = to_peer(i);
    if (!peer) continue;
    auto value = read_var(sim, i);
    if (!value) continue;
    HolderVar& h = holders_[i];
    // `last` is the value last sent, not last read, so slow drift adds up: with tol 1 and last 10,
    // readings of 10.4 and 10.8 stay quiet and 11.2 counts as changed.
    const bool is_changed = !h.last || std::fabs(*value - *h.last) > profile_.vars[i].tol;
    if (is_changed) {
      h.quiet = false;
      changed.push_back({*peer, *value});
      changed_local.push_back(i);
    }
    if (is_changed || !h.quiet) {
      full.push_back({*peer, *value});
      full_local.push_back(i);
    }
  }
  // locals[k] must name the variable of pairs[k]. The values are stored before the move, which
  // leaves pairs unusable.
  auto send = [&](std::vector<ValuePair>& pairs, const std::vector<VarIndex>& locals) {
    for (std::size_t k = 0; k < pairs.size(); ++k) holders_[locals[k]].last = pairs[k].value;
    out.emplace_back(Controls{epoch_, ++sequence_, now, std::move(pairs)});
  };
  // The full list contains every changed value, so at most one Controls packet leaves per frame.
  // If the list is empty the timer stays due, and the first value to appear is sent without
  // waiting.
  if (due(last_full_controls_, now, kFullControlsPeriodMs)) {
    if (!full.empty()) {
      send(full, full_local);
      last_full_controls_ = now;
    }
  } else if (!changed.empty() && due(last_controls_, now, kControlsPeriodMs)) {
    send(changed, changed_local);
    last_controls_ = now;
  }
}

void Engine::send_state(SimInterface& sim, std::uint64_t now, Packets& out) {
  for (VarIndex i : writable_[static_cast<std::size_t>(VarClass::State)]) {
    auto peer = to_peer(i);
    if (!peer) continue;
    auto value = read_var(sim, i);
    if (!value) continue;
    HolderVar& h = holders_[i];
    // The first reading only sets the baseline; no StateValue goes out for it.
    if (!h.last) {
      h.last = *value;
      continue;
    }
    // A change that comes too soon leaves `last` as it was, so it still shows as a difference and
    // is sent once 50 ms have passed.
    if (std::fabs(*value - *h.last) > profile_.vars[i].tol &&
        due(h.last_state_send, now, kStatePeriodMs)) {
      // Numbered per variable, because followers compare it with the last number they saw for that
      // same variable.
      ++h.sequence;
      h.last = *value;
      h.last_state_send = now;
      out.emplace_back(StateValue{epoch_, h.sequence, *peer, *value});
    }
  }
}

// Gathers all changes of the past second into one packet. As with state, a first reading is only
// the baseline. The timer advances even when nothing changed, which limits how often these
// variables are read.
void Engine::send_bulk(SimInterface& sim, std::uint64_t now, Packets& out) {
  if (!due(last_bulk_, now, kBulkPeriodMs)) return;
  std::vector<ValuePair> pairs;
  for (VarIndex i : writable_[static_cast<std::size_t>(VarClass::Bulk)]) {
    auto peer = to_peer(i);
    if (!peer) continue;
    auto value = read_var(sim, i);
    if (!value) continue;
    HolderVar& h = holders_[i];
    if (!h.last) {
      h.last = *value;
    } else if (std::fabs(*value - *h.last) > profile_.vars[i].tol) {
      h.last = *value;
      pairs.push_back({*peer, *value});
    }
  }
  if (!pairs.empty()) out.emplace_back(Bulk{epoch_, ++sequence_, std::move(pairs)});
  last_bulk_ = now;
}

// Both timers advance even if the read fails, so a failing read is tried once per period. Neither
// packet carries an epoch.
void Engine::send_clock_and_weather(SimInterface& sim, std::uint64_t now, Packets& out) {
  if (due(last_clock_, now, kClockPeriodMs)) {
    if (auto t = read_zulu_time(sim)) out.emplace_back(Clock{*t});
    last_clock_ = now;
  }
  if (due(last_weather_, now, kWeatherPeriodMs)) {
    if (auto w = read_weather(sim, now)) out.emplace_back(Weather{*w});
    last_weather_ = now;
  }
}

}  // namespace tarnel::crew
