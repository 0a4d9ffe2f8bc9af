#pragma once
// A hub with no simulator source: nothing connects, the status stays empty.
#include <memory>

#include "flight/flight_service.h"
#include "hub/hub.h"

namespace tarnel {

std::shared_ptr<Hub> make_standin_hub(std::shared_ptr<FlightService> flight);

}  // namespace tarnel
