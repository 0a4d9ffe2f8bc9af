#include "service_wiring.h"

#include "api/airline_data_wiring.h"
#include "api/base_url.h"
#include "auth/airline_sign_in.h"
#include "base/runtime.h"
#include "crew/manager/standin_crew_manager.h"
#include "flight/flight_operations.h"
#include "hub/link_hub.h"
#include "updates/program_updates.h"

namespace tarnel {

ServiceFactories default_service_factories() {
  ServiceFactories f;
  f.choose_base_url = [](const std::optional<std::string>& o) { return choose_base_url(o); };
  f.http_client = [] { return HttpClient::create(); };
  f.sign_in = [](const ServiceContext& c) { return make_airline_sign_in(c); };
  f.api = [](const ServiceContext& c, std::shared_ptr<SignIn> s) {
    return make_airline_api_client(c, s);
  };
  f.flight = [](const ServiceContext& c, const std::filesystem::path& db,
                std::shared_ptr<ApiClient> api) {
    FlightServiceDeps deps;
    deps.api = std::move(api);
    deps.clock = std::make_shared<SystemClock>();
    deps.runtime = c.shell.runtime.get();
    deps.http = c.http;
    return open_flight_service(db, std::move(deps));
  };
  f.hub = [](const ServiceContext& c, std::shared_ptr<FlightService> flight) {
    return make_link_hub(c.shell, std::move(flight));
  };
  f.crew = [](const ServiceContext&, std::shared_ptr<ApiClient> api) {
    return make_standin_crew_manager(std::move(api));
  };
  f.updates = [](const ServiceContext& c, std::shared_ptr<FlightService> flight) {
    return make_update_service(c, std::move(flight));
  };
  f.airline = [](const ServiceContext& c, std::shared_ptr<ApiClient> api,
                 std::shared_ptr<SignIn> sign_in, std::shared_ptr<FlightService> flight,
                 std::shared_ptr<UpdateService> updates) {
    auto status_check = [updates] { updates->start_status_check(); };
    return make_airline_data(c, std::move(api), std::move(sign_in), std::move(flight),
                             std::move(status_check));
  };
  return f;
}

}  // namespace tarnel
