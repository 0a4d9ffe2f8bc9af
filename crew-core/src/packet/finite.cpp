/*
 * Visits the body of a packet, removes non-finite entries from its lists in place and answers
 * whether the rest can be used. Relays lead back into the same check for their inner packet.
 */
#include "crew_core/packet/finite.h"

#include <algorithm>
#include <cmath>

namespace tarnel::crew {

namespace {

void drop_non_finite_pairs(std::vector<ValuePair>& pairs) {
  std::erase_if(pairs, [](const ValuePair& p) { return !std::isfinite(p.value); });
}

bool all_finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double d) { return std::isfinite(d); });
}

// std::visit needs an overload for every alternative of Packet::Body, so a new kind will not
// compile until its treatment is decided here.
struct Filter {
  bool operator()(Physics& p) const {
    const PhysicsSample& s = p.sample;
    return all_finite({s.latitude, s.longitude, s.altitude, s.pitch, s.bank, s.heading,
                       s.velocity_body_x, s.velocity_body_y, s.velocity_body_z, s.rotation_body_x,
                       s.rotation_body_y, s.rotation_body_z, s.altitude_above_ground,
                       s.ground_velocity});
  }
  bool operator()(Controls& p) const {
    // The packet is kept even if this empties the list.
    drop_non_finite_pairs(p.values);
    return true;
  }
  bool operator()(StateValue& p) const { return std::isfinite(p.value); }
  bool operator()(Bulk& p) const {
    drop_non_finite_pairs(p.values);
    return true;
  }
  bool operator()(Snapshot& p) const {
    drop_non_finite_pairs(p.state);
    drop_non_finite_pairs(p.bulk);
    return true;
  }
  // Kinds without a value pass whatever the field holds.
  bool operator()(WriteRequest& p) const { return !p.has_value() || std::isfinite(p.value); }
  bool operator()(Weather& p) const {
    const WeatherSample& s = p.sample;
    return all_finite({s.wind_velocity, s.wind_direction, s.temperature, s.pressure, s.visibility});
  }
  // A relay with no inner packet is refused; otherwise the inner answer counts, at any depth.
  bool operator()(Relay& p) const { return p.packet && keep_finite_values(*p.packet); }
  bool operator()(EventFired&) const { return true; }
  bool operator()(ControlRequest&) const { return true; }
  bool operator()(Hello&) const { return true; }
  bool operator()(Clock&) const { return true; }
};

}  // namespace

bool keep_finite_values(Packet& packet) {
  return std::visit(Filter{}, packet.body);
}

}  // namespace tarnel::crew
