#pragma once
// The flight service with no tracking behind it: it keeps the stored active
// flight and answers every flight command without reaching the server.
#include <filesystem>
#include <memory>
#include <string>

#include "api/api_client.h"
#include "flight/flight_service.h"

namespace tarnel {

// Opens acars.db (creating it and its tables), reloads the stored active
// flight, and builds the flight service on them.
OpenedFlightService open_standin_flight_service(const std::filesystem::path& db_path,
                                                std::shared_ptr<ApiClient> api);

}  // namespace tarnel
