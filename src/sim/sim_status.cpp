/*
 * Tracks which simulator is active and turns that into the status view and the snapshot. Status
 * messages choose the active simulator, and samples from any other are dropped. Identities are
 * kept per simulator, even for an inactive one, and looked up for the active one when a view is
 * built. The latest sample belongs to the active simulator, so it is cleared when that simulator
 * stops being connected.
 */
#include "sim/sim_status.h"

#include <cmath>

#include "base/json_writer.h"

namespace tarnel {

json::Value SimStatus::to_json() const {
  json::Value statuses_json = json::Value::array();
  for (const auto& link : statuses) {
    statuses_json.push_back(json::ObjectWriter()
                                .add("sim", std::string(simulator_name(link.sim)))
                                .add("state", std::string(link_state_name(link.state)))
                                .add("message", link.message)
                                .take());
  }
  json::Value info_json = nullptr;
  if (info) {
    info_json = json::ObjectWriter()
                    .add("aircraftIcao", info->icao)
                    .add("tail", info->tail)
                    .add("title", info->title)
                    .take();
  }
  // Converted to an optional name first, so that no active simulator is written as null.
  std::optional<std::string> active_name;
  if (active) active_name = std::string(simulator_name(*active));
  return json::ObjectWriter()
      .add("active", active_name)
      .add("statuses", statuses_json)
      .add("info", info_json)
      .add("lat", lat)
      .add("lon", lon)
      .add("onGround", on_ground)
      .add("nearestIcao", nearest_icao)
      .add("nearestNm", nearest_nm)
      .take();
}

std::string_view simulator_label(Simulator sim) {
  return sim == Simulator::Xplane ? "X-Plane" : "Microsoft Flight Simulator";
}

bool SimBoard::on_status(const SimLink& link) {
  const auto old = links_.find(link.sim);
  // The former state is read before the table is overwritten at the end; the answer compares the
  // two.
  const bool was_connected = old != links_.end() && old->second.state == LinkState::Connected;
  const bool connected = link.state == LinkState::Connected;
  if (connected) {
    // A connected simulator never displaces another active one.
    if (!active_) active_ = link.sim;
  } else if (active_ == link.sim) {
    active_.reset();
    for (const auto& [sim, other] : links_) {
      // The table still holds the old "connected" entry for the simulator that just dropped out,
      // so it must be skipped by name. If X-Plane was active and MSFS is connected, X-Plane going
      // to Waiting makes MSFS active.
      if (sim != link.sim && other.state == LinkState::Connected) {
        active_ = sim;
        break;
      }
    }
    // The old sample came from the former simulator. Position stays absent until the new active
    // one sends a sample.
    latest_.reset();
  }
  links_[link.sim] = link;
  return connected != was_connected;
}

void SimBoard::on_aircraft(Simulator sim, SimAircraft aircraft) {
  aircraft_[sim] = std::move(aircraft);
}

SimBoard::SampleOutcome SimBoard::on_sample(Simulator sim, const SimState& state) {
  if (active_ != sim) return {};
  latest_ = state;
  // Wall-clock milliseconds can go back; the difference then stays negative
  // until the clock has passed the last tick by a second again.
  const std::int64_t diff = state.at_ms - last_tick_ms_;
  // With the last tick at 10000, a sample at 10999 is accepted without a tick; one at 11000 ticks
  // and becomes the new reference.
  const bool tick = diff >= 1000;
  if (tick) last_tick_ms_ = state.at_ms;
  return {true, tick};
}

const SimAircraft* SimBoard::aircraft_of(Simulator sim) const {
  const auto found = aircraft_.find(sim);
  // The pointer leads into the map, so a later on_aircraft for the same simulator changes what it
  // shows.
  return found == aircraft_.end() ? nullptr : &found->second;
}

SimStatus SimBoard::status(const NearestFn& nearest) const {
  SimStatus s;
  s.active = active_;
  for (const auto& [sim, link] : links_) s.statuses.push_back(link);
  if (active_) {
    if (const SimAircraft* a = aircraft_of(*active_)) s.info = *a;
  }
  if (latest_) {
    s.lat = latest_->lat;
    s.lon = latest_->lon;
    s.on_ground = latest_->on_ground;
    // An empty function is allowed and skipped, since calling one would throw; the nearest fields
    // then stay absent.
    if (nearest) {
      if (auto place = nearest(latest_->lat, latest_->lon)) {
        s.nearest_icao = place->icao;
        // Rounds to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
        s.nearest_nm = std::round(place->distance_nm * 10.0) / 10.0;
      }
    }
  }
  return s;
}

std::optional<SimSnapshot> SimBoard::snapshot() const {
  // A simulator that is connected but has not yet sent a sample gives no snapshot.
  if (!active_ || !latest_) return std::nullopt;
  SimSnapshot snap{*latest_, *active_, {}};
  if (const SimAircraft* a = aircraft_of(*active_)) snap.aircraft = *a;
  return snap;
}

}  // namespace tarnel
