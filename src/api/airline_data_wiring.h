#pragma once
// The airline-data commands behind the app core's seam: the bodies of
// api/airline_data_commands.h on the shared API client, run on the blocking
// pool so that a slow server never holds up a runtime worker.
#include <functional>
#include <memory>

#include "api/airline_data_service.h"
#include "api/api_client.h"
#include "auth/sign_in_service.h"
#include "flight/flight_service.h"

namespace tarnel {

struct ServiceContext;

// `start_status_check` starts the one-shot client status check as a task of
// its own (after an HTTP 426 to the profile request); empty: none is started.
std::shared_ptr<AirlineData> make_airline_data(const ServiceContext& context,
                                               std::shared_ptr<ApiClient> api,
                                               std::shared_ptr<SignIn> sign_in,
                                               std::shared_ptr<FlightService> flight,
                                               std::function<void()> start_status_check = {});

}  // namespace tarnel
