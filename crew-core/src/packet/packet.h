#pragma once
// Everything one station's sync engine sends to another: a closed set of
// twelve kinds. Their byte form is in packet/codec.h.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "crew_core/authority/role.h"
#include "crew_core/packet/samples.h"
#include "crew_core/profile/var_index.h"

namespace tarnel::crew {

struct ValuePair {
  VarIndex index = 0;
  double value = 0;
};

// Kind 0: the holder's position and motion.
struct Physics {
  std::uint32_t epoch = 0;
  std::uint32_t sequence = 0;
  PhysicsSample sample;
};

// Kind 1: controls-class values.
struct Controls {
  std::uint32_t epoch = 0;
  std::uint32_t sequence = 0;
  std::uint64_t time = 0;
  std::vector<ValuePair> values;
};

// Kind 2: one state-class value; the sequence counts per variable.
struct StateValue {
  std::uint32_t epoch = 0;
  std::uint32_t sequence = 0;
  VarIndex index = 0;
  double value = 0;
};

// Kind 3: bulk-class values.
struct Bulk {
  std::uint32_t epoch = 0;
  std::uint32_t sequence = 0;
  std::vector<ValuePair> values;
};

// Kind 4: an event-class variable fired at the holder; the event number lets
// receivers recognise repeats.
struct EventFired {
  std::uint32_t epoch = 0;
  std::uint64_t event_number = 0;
  VarIndex index = 0;
};

// Kind 5: every state and bulk value at once.
struct Snapshot {
  std::uint32_t epoch = 0;
  std::uint32_t sequence = 0;
  std::uint32_t version = 0;
  std::vector<ValuePair> state;
  std::vector<ValuePair> bulk;
};

enum class WriteKind : std::uint8_t { SetValue = 0, FireEvent = 1, Resync = 2, SetValueHolder = 3 };

// Kind 6, to the holder. Fields a kind does not carry stay zero.
struct WriteRequest {
  WriteKind kind = WriteKind::Resync;
  VarIndex index = 0;
  double value = 0;

  static WriteRequest set_value(VarIndex i, double v) { return {WriteKind::SetValue, i, v}; }
  static WriteRequest fire_event(VarIndex i) { return {WriteKind::FireEvent, i, 0}; }
  static WriteRequest resync() { return {WriteKind::Resync, 0, 0}; }
  static WriteRequest set_value_holder(VarIndex i, double v) {
    return {WriteKind::SetValueHolder, i, v};
  }
  bool has_index() const noexcept { return kind != WriteKind::Resync; }
  bool has_value() const noexcept {
    return kind == WriteKind::SetValue || kind == WriteKind::SetValueHolder;
  }
};

enum class ControlKind : std::uint8_t {
  Offer = 0,
  Request = 1,
  Accept = 2,
  Decline = 3,
  Take = 4,
  SetRole = 5,
  Give = 6,
};

// Kind 7: a step of the control hand-over. Fields a kind does not carry stay
// at their defaults (member 0, role Host).
struct ControlRequest {
  ControlKind kind = ControlKind::Request;
  Role role = Role::Host;
  MemberId member = 0;

  static ControlRequest offer(MemberId m) { return {ControlKind::Offer, Role::Host, m}; }
  static ControlRequest request() { return {ControlKind::Request, Role::Host, 0}; }
  static ControlRequest accept(MemberId holder) {
    return {ControlKind::Accept, Role::Host, holder};
  }
  static ControlRequest decline() { return {ControlKind::Decline, Role::Host, 0}; }
  static ControlRequest take() { return {ControlKind::Take, Role::Host, 0}; }
  static ControlRequest set_role(MemberId m, Role r) { return {ControlKind::SetRole, r, m}; }
  static ControlRequest give(MemberId m) { return {ControlKind::Give, Role::Host, m}; }
  bool has_member() const noexcept {
    return kind == ControlKind::Offer || kind == ControlKind::Accept ||
           kind == ControlKind::SetRole || kind == ControlKind::Give;
  }
};

// Kind 8: who a station is and which variables it has; names[i] is the `get`
// of the sender's variable i.
struct Hello {
  std::string profile;
  std::uint32_t version = 0;
  Role role = Role::Observer;
  std::vector<std::string> names;
};

// Kind 9.
struct Clock {
  ZuluTime time;
};

// Kind 10.
struct Weather {
  WeatherSample sample;
};

struct Packet;

// Kind 11: a packet first sent by `member`, passed on by the host. Owns its
// inner packet; copies are deep.
struct Relay {
  MemberId member = 0;
  std::unique_ptr<Packet> packet;

  Relay() = default;
  Relay(MemberId m, Packet inner);
  Relay(const Relay& other);
  Relay& operator=(const Relay& other);
  Relay(Relay&&) noexcept = default;
  Relay& operator=(Relay&&) noexcept = default;
  ~Relay();
};

enum class PacketKind : std::uint8_t {
  Physics = 0,
  Controls = 1,
  StateValue = 2,
  Bulk = 3,
  EventFired = 4,
  Snapshot = 5,
  WriteRequest = 6,
  ControlRequest = 7,
  Hello = 8,
  Clock = 9,
  Weather = 10,
  Relay = 11,
};

struct Packet {
  // The alternatives' order is the wire kind number.
  using Body = std::variant<Physics, Controls, StateValue, Bulk, EventFired, Snapshot, WriteRequest,
                            ControlRequest, Hello, Clock, Weather, Relay>;
  Body body;

  Packet() = default;
  template <typename T>
  requires std::is_constructible_v<Body, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, Packet>)Packet(T&& alternative)
      : body(std::forward<T>(alternative)) {}  // NOLINT

  PacketKind kind() const noexcept { return static_cast<PacketKind>(body.index()); }
  template <typename T>
  T* get_if() noexcept {
    return std::get_if<T>(&body);
  }
  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&body);
  }
};

// Equality for tests and round trips: doubles compare by bit pattern, so a
// NaN equals the same NaN and 0.0 differs from -0.0.
bool operator==(const Packet& a, const Packet& b);
bool operator==(const ValuePair& a, const ValuePair& b);
bool operator==(const PhysicsSample& a, const PhysicsSample& b);
bool operator==(const WeatherSample& a, const WeatherSample& b);
bool operator==(const ZuluTime& a, const ZuluTime& b);
bool operator==(const Physics& a, const Physics& b);
bool operator==(const Controls& a, const Controls& b);
bool operator==(const StateValue& a, const StateValue& b);
bool operator==(const Bulk& a, const Bulk& b);
bool operator==(const EventFired& a, const EventFired& b);
bool operator==(const Snapshot& a, const Snapshot& b);
bool operator==(const WriteRequest& a, const WriteRequest& b);
bool operator==(const ControlRequest& a, const ControlRequest& b);
bool operator==(const Hello& a, const Hello& b);
bool operator==(const Clock& a, const Clock& b);
bool operator==(const Weather& a, const Weather& b);
bool operator==(const Relay& a, const Relay& b);

}  // namespace tarnel::crew
