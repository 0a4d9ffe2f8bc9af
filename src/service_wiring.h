#pragma once
// How start-up builds each service: one factory a service, so tests and the
// headless harness can put other implementations in; start-up itself stays
// as it is.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/airline_data_service.h"
#include "api/api_client.h"
#include "auth/sign_in_service.h"
#include "crew/manager/crew_manager.h"
#include "crew/rtc/peer_link.h"
#include "flight/flight_service.h"
#include "hub/hub.h"
#include "ports/service_context.h"
#include "updates/update_service.h"

namespace tarnel {

struct ServiceFactories {
  std::function<std::string(const std::optional<std::string>& override_text)> choose_base_url;
  // The shared HTTP client; none when it cannot be built, which stops start-up.
  std::function<std::optional<HttpClient>()> http_client;
  // The sign-in state (with the shared HTTP client behind it).
  std::function<std::shared_ptr<SignIn>(const ServiceContext&)> sign_in;
  std::function<std::shared_ptr<ApiClient>(const ServiceContext&, std::shared_ptr<SignIn>)> api;
  // Opens the store at the path, reloads the active flight, builds the service.
  std::function<OpenedFlightService(const ServiceContext&, const std::filesystem::path& db_path,
                                    std::shared_ptr<ApiClient>)>
      flight;
  std::function<std::shared_ptr<Hub>(const ServiceContext&, std::shared_ptr<FlightService>)> hub;
  // The crew manager reads the aircraft title from the hub and the PIREP from the flight.
  std::function<std::shared_ptr<CrewManager>(const ServiceContext&, std::shared_ptr<ApiClient>,
                                             std::shared_ptr<Hub>, std::shared_ptr<FlightService>)>
      crew;
  std::function<std::shared_ptr<UpdateService>(const ServiceContext&,
                                               std::shared_ptr<FlightService>)>
      updates;
  // The update service serves the one-shot status check after an HTTP 426.
  std::function<std::shared_ptr<AirlineData>(
      const ServiceContext&, std::shared_ptr<ApiClient>, std::shared_ptr<SignIn>,
      std::shared_ptr<FlightService>, std::shared_ptr<UpdateService>)>
      airline;
};

ServiceFactories default_service_factories();

// The crew manager's factory, its links gathering with `link_options` (every interface and
// every candidate kind when left empty).
std::function<std::shared_ptr<CrewManager>(const ServiceContext&, std::shared_ptr<ApiClient>,
                                           std::shared_ptr<Hub>, std::shared_ptr<FlightService>)>
crew_manager_factory(LinkTransportOptions link_options);

}  // namespace tarnel
