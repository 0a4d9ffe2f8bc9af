#pragma once
// Stand-ins for the services whose subsystems are not built yet. Each behaves
// as the real service does with nothing behind it: no simulator source, no
// keychain entry, no reachable server. None of them reports a success the real
// service would not.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "services/airline_data.h"
#include "services/api_client.h"
#include "services/crew_manager.h"
#include "services/flight_service.h"
#include "services/hub.h"
#include "services/sign_in.h"
#include "services/updates.h"

namespace tarnel {

class EventEmitter;
class AppControl;
class TaskSpawner;

struct OpenedFlightService {
  std::shared_ptr<FlightService> service;  // none when the store could not be opened
  std::string error;                       // the database error
};

// Opens acars.db (creating it and its tables), reloads the stored active
// flight, and builds the flight service on them.
OpenedFlightService open_standin_flight_service(const std::filesystem::path& db_path,
                                                std::shared_ptr<ApiClient> api);

// A hub with no simulator source: nothing connects, the status stays empty.
std::shared_ptr<Hub> make_standin_hub(std::shared_ptr<FlightService> flight);

// No session is ever open; creating or joining one goes to the server.
std::shared_ptr<CrewManager> make_standin_crew_manager(std::shared_ptr<ApiClient> api);

// An idle update cycle whose updater endpoint cannot be reached.
std::shared_ptr<UpdateService> make_standin_updates(std::shared_ptr<EventEmitter> events,
                                                    std::shared_ptr<FlightService> flight);

}  // namespace tarnel
