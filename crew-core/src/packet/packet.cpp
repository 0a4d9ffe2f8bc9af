/*
 * Gives Relay its deep copies and compares packets field by field. Equality of packets goes
 * through the variant to the body's own operator, then down to samples, pairs and single doubles.
 * For a relay it comes back to whole packets.
 */
#include "crew_core/packet/packet.h"

#include <bit>
#include <cstdint>

namespace tarnel::crew {

// Relay's members are defined here because the header declares it while Packet is still
// incomplete, and making or deleting the inner packet needs the full type.
Relay::Relay(MemberId m, Packet inner)
    : member(m), packet(std::make_unique<Packet>(std::move(inner))) {}

// Copying a packet that holds a relay comes back here, so a whole chain of relays is duplicated.
Relay::Relay(const Relay& other)
    : member(other.member),
      packet(other.packet ? std::make_unique<Packet>(*other.packet) : nullptr) {}

Relay& Relay::operator=(const Relay& other) {
  if (this != &other) {
    member = other.member;
    // The copy is finished before the old inner packet is released, so `other` may even be nested
    // inside this relay.
    packet = other.packet ? std::make_unique<Packet>(*other.packet) : nullptr;
  }
  return *this;
}

Relay::~Relay() = default;

namespace {
// NaNs with different payload bits count as different.
bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
}  // namespace

// Also used by the vector comparisons in Controls, Bulk and Snapshot, where the order of pairs
// matters.
bool operator==(const ValuePair& a, const ValuePair& b) {
  return a.index == b.index && same(a.value, b.value);
}

// Fields are listed by hand here and in the operators below; a new field goes unnoticed until it
// is added.
bool operator==(const PhysicsSample& a, const PhysicsSample& b) {
  return a.time == b.time && same(a.latitude, b.latitude) && same(a.longitude, b.longitude) &&
         same(a.altitude, b.altitude) && same(a.pitch, b.pitch) && same(a.bank, b.bank) &&
         same(a.heading, b.heading) && same(a.velocity_body_x, b.velocity_body_x) &&
         same(a.velocity_body_y, b.velocity_body_y) && same(a.velocity_body_z, b.velocity_body_z) &&
         same(a.rotation_body_x, b.rotation_body_x) && same(a.rotation_body_y, b.rotation_body_y) &&
         same(a.rotation_body_z, b.rotation_body_z) && a.on_ground == b.on_ground &&
         same(a.altitude_above_ground, b.altitude_above_ground) &&
         same(a.ground_velocity, b.ground_velocity);
}

bool operator==(const WeatherSample& a, const WeatherSample& b) {
  return a.time == b.time && same(a.wind_velocity, b.wind_velocity) &&
         same(a.wind_direction, b.wind_direction) && same(a.temperature, b.temperature) &&
         same(a.pressure, b.pressure) && same(a.visibility, b.visibility) &&
         a.precipitation == b.precipitation;
}

bool operator==(const ZuluTime& a, const ZuluTime& b) {
  return a.year == b.year && a.day_of_year == b.day_of_year && a.seconds_of_day == b.seconds_of_day;
}

bool operator==(const Physics& a, const Physics& b) {
  return a.epoch == b.epoch && a.sequence == b.sequence && a.sample == b.sample;
}

bool operator==(const Controls& a, const Controls& b) {
  return a.epoch == b.epoch && a.sequence == b.sequence && a.time == b.time && a.values == b.values;
}

bool operator==(const StateValue& a, const StateValue& b) {
  return a.epoch == b.epoch && a.sequence == b.sequence && a.index == b.index &&
         same(a.value, b.value);
}

bool operator==(const Bulk& a, const Bulk& b) {
  return a.epoch == b.epoch && a.sequence == b.sequence && a.values == b.values;
}

bool operator==(const EventFired& a, const EventFired& b) {
  return a.epoch == b.epoch && a.event_number == b.event_number && a.index == b.index;
}

bool operator==(const Snapshot& a, const Snapshot& b) {
  return a.epoch == b.epoch && a.sequence == b.sequence && a.version == b.version &&
         a.state == b.state && a.bulk == b.bulk;
}

// Compares fields that the kind does not carry as well. Those are not encoded, so a Resync with
// index 5 would differ from its decoded copy, whose index is 0.
bool operator==(const WriteRequest& a, const WriteRequest& b) {
  return a.kind == b.kind && a.index == b.index && same(a.value, b.value);
}

bool operator==(const ControlRequest& a, const ControlRequest& b) {
  return a.kind == b.kind && a.role == b.role && a.member == b.member;
}

bool operator==(const Hello& a, const Hello& b) {
  return a.profile == b.profile && a.version == b.version && a.role == b.role && a.names == b.names;
}

bool operator==(const Clock& a, const Clock& b) {
  return a.time == b.time;
}

bool operator==(const Weather& a, const Weather& b) {
  return a.sample == b.sample;
}

bool operator==(const Relay& a, const Relay& b) {
  if (a.member != b.member) return false;
  // Two relays without an inner packet are equal; one with and one without are not. This also
  // guards the dereference below.
  if (!a.packet || !b.packet) return !a.packet && !b.packet;
  return *a.packet == *b.packet;
}

bool operator==(const Packet& a, const Packet& b) {
  // The variant compares the kinds first, and only equal kinds reach the operators above.
  return a.body == b.body;
}

}  // namespace tarnel::crew
