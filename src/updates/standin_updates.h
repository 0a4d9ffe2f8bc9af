#pragma once
// An idle update cycle whose updater endpoint cannot be reached.
#include <memory>

#include "flight/flight_service.h"
#include "ports/event_sender.h"
#include "updates/update_service.h"

namespace tarnel {

std::shared_ptr<UpdateService> make_standin_updates(EmitEvent emit,
                                                    std::shared_ptr<FlightService> flight);

}  // namespace tarnel
