#pragma once
// What the simulator link tells the hub: link statuses, the aircraft's
// identity and samples, all as moved values on one queue.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "sim/sim_state.h"

namespace tarnel {

enum class LinkState : std::uint8_t { Waiting = 0, Connected = 1, Blocked = 2, Unavailable = 3 };

// "waiting", "connected", "blocked" or "unavailable", as the status view writes it.
std::string_view link_state_name(LinkState state);

struct SimLink {
  std::string message;  // shown to the pilot
  Simulator sim = Simulator::Xplane;
  LinkState state = LinkState::Waiting;

  friend bool operator==(const SimLink&, const SimLink&) = default;
};

struct SimStatusEvent {
  SimLink link;
};
struct SimAircraftEvent {
  Simulator sim = Simulator::Xplane;
  SimAircraft aircraft;
};
struct SimSampleEvent {
  Simulator sim = Simulator::Xplane;
  SimState state;
};

// Tag order: Status, Aircraft, Sample.
using SimEvent = std::variant<SimStatusEvent, SimAircraftEvent, SimSampleEvent>;

// Where the link puts its messages. A send to a hub that stopped listening is
// dropped without an error.
class SimEventSink {
 public:
  virtual ~SimEventSink() = default;
  virtual void send(SimEvent event) = 0;
};

}  // namespace tarnel
