// The frame of a station that follows: bring each variable to the holder's
// value without fighting the local pilot, fly the holder's position, and
// compare the weather.
#include <cmath>

#include "crew_core/engine/engine.h"
#include "crew_core/expr/sim_action.h"

namespace tarnel::crew {

namespace {

// The recheck that apply_remote_value sets after its own write or after a failed read; the retries
// in converge take their waits from kRetryDelaysMs.
constexpr std::uint64_t kRecheckMs = 100;
constexpr std::uint64_t kOwnChangeLifetimeMs = 1500;
constexpr std::uint64_t kOwnChangeSettleMs = 50;
constexpr std::uint64_t kRecentWriteMs = 1000;
constexpr std::uint64_t kBurstWindowMs = 10000;
constexpr std::uint8_t kMaxTries = 4;
constexpr std::size_t kMaxBursts = 4;
constexpr std::uint64_t kRetryDelaysMs[] = {100, 200, 400, 800};
constexpr std::uint64_t kResyncAfterMs = 1999;
constexpr std::uint64_t kResyncPeriodMs = 2000;
constexpr std::uint64_t kWeatherPeriodMs = 5000;

// A `since` later than `now` counts as zero elapsed, because the unsigned subtraction would
// otherwise wrap to a huge age and expire every timer.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) {
  return now > since ? now - since : 0;
}

double click_unit(const Step& step) {
  return step.click > 0 ? step.click : 1.0;
}

}  // namespace

// Converges the variables first, so that requests queued by converge, or since the last frame,
// leave in this frame's packets. Desynced variables are skipped until apply_remote_value clears
// the flag with a fresh value from the holder.
void Engine::follower_frame(SimInterface& sim, std::uint64_t now, Packets& out) {
  for (std::size_t i = 0; i < followers_.size(); ++i) {
    const FollowerVar& f = followers_[i];
    if (f.target && !f.unavailable && !f.desynced) converge(sim, now, static_cast<VarIndex>(i));
  }
  if (synced_) {
    resync_watchdog_.reset();
    if (auto sample = buffer_.interpolate(now)) write_physics(sim, *sample);
  } else if (resync_watchdog_ && elapsed(now, *resync_watchdog_) > kResyncAfterMs &&
             (!last_resync_ || elapsed(now, *last_resync_) >= kResyncPeriodMs)) {
    // The first request goes out 2000 ms after the watchdog's start, later ones at least 2000 ms
    // apart. With no watchdog set, none is sent.
    follower_queue_.emplace_back(WriteRequest::resync());
    last_resync_ = now;
  }
  if (!last_weather_ || elapsed(now, *last_weather_) >= kWeatherPeriodMs) {
    auto local = read_weather(sim, now);
    weather_.step(local ? std::optional(*local) : std::nullopt);
    // Set even when the read failed, so a simulator without weather is asked once per period and
    // not every frame.
    last_weather_ = now;
  }
  for (Packet& p : follower_queue_) out.push_back(std::move(p));
  follower_queue_.clear();
}

// Needs f.target to be set, which follower_frame checks. Settles first whether a difference is the
// pilot's doing, to be offered to the holder, or a lag, to be corrected here by clicks or by
// writes with growing waits.
void Engine::converge(SimInterface& sim, std::uint64_t now, VarIndex i) {
  const ProfileVar& var = profile_.vars[i];
  FollowerVar& f = followers_[i];
  const double target = *f.target;
  const bool can_write = may_write(authority_, me_, WriteKind::SetValue);

  auto read = sim.read(var.get, var.units);
  if (!read) {
    // Any other read error only skips this frame; the next one reads again.
    if (read.error().kind == SimError::Kind::Unavailable) f.unavailable = true;
    return;
  }
  double v = *read;
  bool v_has_key = false;
  if (var.map) {
    const MapKey k = snap_to_map_key(*var.map, v);
    if (k.found) {
      v = static_cast<double>(k.key);
      v_has_key = true;
    }
  }
  const double diff = difference(i, target, v);
  double band = var.tol;
  // A knob cannot stop closer than half a click: with tol 1 and click 5 the band is 2.5, so a knob
  // 2 away from the target is left alone and not clicked back and forth.
  if (var.step) band = std::max(var.tol, 0.5 * click_unit(*var.step));
  const bool in_band = std::fabs(diff) <= band;
  const bool forwardable = var.map ? v_has_key : (var.step || var.set);

  if (f.own_change) {
    const std::uint64_t age = elapsed(now, f.own_change->time);
    if (age >= kOwnChangeLifetimeMs) {
      f.own_change.reset();
      // The request went unanswered for 1500 ms. Were in_sync left true, the difference could pass
      // for a new pilot change and be requested again; false makes the code below return to the
      // holder's target.
      f.in_sync = false;
      if (var.step) f.knob.restart(target);
    } else if (std::fabs(difference(i, f.own_change->value, v)) <= var.tol) {
      return;  // the holder's echo of this station's change is awaited
    } else {
      // The pilot moved the control again.
      if (forwardable && age >= kOwnChangeSettleMs && (var.map || std::fabs(diff) > var.tol)) {
        request_remote_write(i, now, v);
      }
      return;
    }
  }

  // For 1000 ms after a local write, or until the target has been reached, a difference means the
  // simulator is still catching up. Only a control that was in sync and then left the band counts
  // as moved by the pilot.
  const bool recent_write = f.last_write && elapsed(now, *f.last_write) < kRecentWriteMs;
  if (can_write && !recent_write && f.in_sync) {
    if (!in_band) {
      // The pilot changed the control here: ask the holder to take it.
      if (forwardable && request_remote_write(i, now, v)) return;
      // The change could not be requested, so the control is driven back to the target below, and
      // later frames do not ask again for this same difference.
      f.in_sync = false;
    }
  } else {
    f.in_sync = in_band;
  }

  if (var.step) {
    const StepResult r =
        step_controller(f.knob, var.step->max_per_frame, now, var.step->click, var.tol, v, diff);
    if (std::holds_alternative<StepGaveUp>(r)) {
      f.desynced = true;
      f.knob.clear_progress();
    } else if (const auto* c = std::get_if<StepClicks>(&r)) {
      auto sent = sim.send_clicks(*var.step, c->direction, c->count);
      // Only clicks that were accepted are recorded. After an error other than Unavailable the
      // variable stays eligible for the next frame.
      if (sent) {
        f.last_write = now;
        f.knob.record_send(c->direction, v, now);
      } else if (sent.error().kind == SimError::Kind::Unavailable) {
        f.unavailable = true;
      }
    }
    return;
  }

  if (in_band) {
    f.tries = 0;
    f.recheck.reset();
    return;
  }
  // The previous write still has time to take effect.
  if (f.recheck && now < *f.recheck) return;
  if (f.tries < 255) ++f.tries;
  while (!f.burst_times.empty() && elapsed(now, f.burst_times.front()) > kBurstWindowMs) {
    f.burst_times.pop_front();
  }
  // A burst starts at the first try after tries was zeroed. Starts at 0, 3000, 6000 and 9000 ms
  // give four within the 10000 ms window, so the fourth marks the variable desynced: something
  // keeps moving it away after each correction.
  if (f.tries == 1) f.burst_times.push_back(now);
  f.last_write = now;
  // The value is written one last time before giving up.
  if (f.tries > kMaxTries || f.burst_times.size() >= kMaxBursts) {
    f.desynced = true;
    f.recheck.reset();
    write_local_value(sim, i, target);
    return;
  }
  // tries is at least 1 here, so the waits are 200, 400, 800 and 800 ms; the fifth try, 2200 ms
  // after the first at the earliest, gives up.
  f.recheck = now + kRetryDelaysMs[std::min<std::size_t>(f.tries, 3)];
  write_local_value(sim, i, target);
}

// Takes a value from a snapshot, state or bulk packet as the new target and makes the first write;
// converge checks and retries it in later frames. Clearing tries and desynced gives a variable
// that had been given up another chance.
void Engine::apply_remote_value(SimInterface& sim, std::uint64_t now, VarIndex i, double value) {
  if (i >= profile_.vars.size()) return;
  const ProfileVar& var = profile_.vars[i];
  if (!var.set && !var.step && !var.map) return;
  FollowerVar& f = followers_[i];
  if (var.map) {
    const MapKey k = snap_to_map_key(*var.map, value);
    if (k.found) value = static_cast<double>(k.key);
    // The same key again while a recheck is pending is a repeat. Its write is already under way,
    // so converge is left to judge it when the recheck falls due.
    if (f.target == value && f.recheck) {
      f.tries = 0;
      f.desynced = false;
      return;
    }
  }
  f.target = value;
  f.tries = 0;
  f.desynced = false;
  if (f.unavailable) return;
  if (f.own_change) {
    if (std::fabs(difference(i, value, f.own_change->value)) <= var.tol) {
      // The holder has taken this station's change.
      f.own_change.reset();
      f.in_sync = true;
      f.recheck.reset();
    }
    // Any other value is kept as the target but not written yet, so the pilot's control is not
    // pulled away while the request is open.
    return;
  }
  if (var.step) {
    // Knobs are not written here: converge clicks them towards the target. in_sync is cleared so
    // that it does not take the new distance for a turn by the pilot.
    f.in_sync = false;
    f.recheck.reset();
    f.knob.restart(value);
    return;
  }
  if (var.map) {
    if (!snap_to_map_key(*var.map, value).found) {
      // With no matching key there is nothing to write, so converge must not chase this value.
      f.target.reset();
      f.recheck.reset();
      return;
    }
    if (var.map->size() == 1) {
      // A one-entry map is a button: pressed once, never read back.
      f.last_write = now;
      write_local_value(sim, i, value);
      f.target.reset();
      f.in_sync = false;
      f.recheck.reset();
      return;
    }
  }
  auto read = sim.read(var.get, var.units);
  if (!read) {
    if (read.error().kind == SimError::Kind::Unavailable) {
      f.unavailable = true;
    } else {
      f.recheck = now + kRecheckMs;
    }
    return;
  }
  double v = *read;
  if (var.map) {
    const MapKey k = snap_to_map_key(*var.map, v);
    if (k.found) v = static_cast<double>(k.key);
  }
  // A value already within tol is not written again.
  if (std::fabs(difference(i, value, v)) > var.tol) {
    f.in_sync = false;
    f.last_write = now;
    write_local_value(sim, i, value);
    f.recheck = now + kRecheckMs;
  } else {
    f.in_sync = true;
    f.recheck.reset();
  }
}

// Returns false, with nothing queued, when the variable has no peer index. Otherwise own_change
// makes converge hold off until the holder echoes the value or 1500 ms pass.
bool Engine::request_remote_write(VarIndex i, std::uint64_t now, double value) {
  auto peer = to_peer(i);
  if (!peer) return false;
  follower_queue_.emplace_back(WriteRequest::set_value(*peer, value));
  followers_[i].own_change = OwnChange{value, now};
  return true;
}

// Makes one attempt and reports nothing to the caller. Unavailable takes the variable out of later
// convergence; after other errors, converge finds the value still off and writes again.
void Engine::write_local_value(SimInterface& sim, VarIndex i, double value) {
  FollowerVar& f = followers_[i];
  auto action = build_sim_write(profile_.vars[i], value);
  if (!action) return;
  Result<void, SimError> r;
  if (const auto* w = std::get_if<WriteAction>(&*action)) {
    r = sim.write(w->name, w->units, w->value);
  } else if (const auto* e = std::get_if<ExecuteAction>(&*action)) {
    r = sim.execute(e->code);
  }
  if (!r && r.error().kind == SimError::Kind::Unavailable) {
    f.unavailable = true;
    f.recheck.reset();
  }
}

}  // namespace tarnel::crew
