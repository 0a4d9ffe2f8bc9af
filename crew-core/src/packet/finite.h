#pragma once
// Values from peers go into the simulator and into float-to-integer
// conversions. A NaN or an infinity has no meaning in either, so a receiving
// station drops them as a packet arrives, before anything acts on it.
#include "crew_core/packet/packet.h"

namespace tarnel::crew {

// Removes every non-finite value from `packet`. Value lists lose only their
// non-finite pairs; a packet whose meaning rests on one value or on a whole
// record (Physics, StateValue, a SetValue write request, Weather) cannot be
// used in part, and the answer is false: drop the packet. A Relay is dropped
// when its inner packet is. Packets without floats are kept unchanged.
bool keep_finite_values(Packet& packet);

}  // namespace tarnel::crew
