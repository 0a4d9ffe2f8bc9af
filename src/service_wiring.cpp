/*
 * Builds the table of factories that start-up calls to create each service, and adapts the shared
 * ServiceContext to what each constructor wants. Later factories take the products of earlier
 * ones: sign-in feeds the API client, that feeds the flight service, the hub needs the flight
 * service, and the crew manager and airline data need several of these, so the caller must run
 * them in that order. The crew manager looks back at the hub and the flight through callbacks that
 * hold weak pointers, so these callbacks do not keep either service alive.
 */
#include "service_wiring.h"

#include "api/airline_data_wiring.h"
#include "api/base_url.h"
#include "auth/airline_sign_in.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "crew/manager/crew_session_manager.h"
#include "crew_core/engine/null_sim.h"
#include "flight/flight_operations.h"
#include "hub/link_hub.h"
#include "updates/program_updates.h"

namespace tarnel {
namespace {

// No value while the hub's status carries no info.
std::optional<std::string> sim_aircraft_title(Hub& hub) {
  const SimStatus status = hub.sim_status();
  if (!status.info) return std::nullopt;
  return status.info->title;
}

// Reads the id from a snapshot of the flight; without a current flight there is no id.
std::optional<std::string> active_pirep(FlightService& flight) {
  const std::optional<FlightView> view = flight.flight_view();
  if (!view) return std::nullopt;
  return view->ctx.pirep_id;
}

std::shared_ptr<CrewManager> make_crew_manager(const ServiceContext& c,
                                               std::shared_ptr<ApiClient> api,
                                               std::shared_ptr<Hub> hub,
                                               std::shared_ptr<FlightService> flight,
                                               LinkTransportOptions link_options) {
  CrewManagerConfig config;
  config.link_options = std::move(link_options);
  config.api = std::move(api);
  // The shell must hold a runtime here, as it is dereferenced unchecked. The blocking pool is
  // passed as a plain pointer, so the runtime has to outlive the manager.
  config.executor = c.shell.runtime->executor();
  config.blocking = &c.shell.runtime->blocking_pool();
  config.clock = clock_of(c.shell);
  config.sim_factory = crew::make_null_sim();
  // The title is looked up at each call rather than stored, so it follows the simulator. Once the
  // hub is gone the callback answers with no title.
  std::weak_ptr<Hub> weak_hub = hub;
  config.aircraft_title = [weak_hub]() -> std::optional<std::string> {
    auto h = weak_hub.lock();
    return h ? sim_aircraft_title(*h) : std::nullopt;
  };
  std::weak_ptr<FlightService> weak_flight = flight;
  config.active_pirep = [weak_flight]() -> std::optional<std::string> {
    auto f = weak_flight.lock();
    return f ? active_pirep(*f) : std::nullopt;
  };
  return make_crew_session_manager(std::move(config));
}

}  // namespace

std::function<std::shared_ptr<CrewManager>(const ServiceContext&, std::shared_ptr<ApiClient>,
                                           std::shared_ptr<Hub>, std::shared_ptr<FlightService>)>
crew_manager_factory(LinkTransportOptions link_options) {
  // The options are captured by value and copied out on each call, so one factory can build
  // several managers with the same links.
  return [link_options](const ServiceContext& c, std::shared_ptr<ApiClient> api,
                        std::shared_ptr<Hub> hub, std::shared_ptr<FlightService> flight) {
    return make_crew_manager(c, std::move(api), std::move(hub), std::move(flight), link_options);
  };
}

ServiceFactories default_service_factories() {
  ServiceFactories f;
  // This factory and the HTTP client's take no context, because the context is itself built from
  // their results.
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
    deps.clock = clock_of(c.shell);
    deps.runtime = c.shell.runtime.get();
    deps.http = c.http;
    return open_flight_service(db, std::move(deps));
  };
  f.hub = [](const ServiceContext& c, std::shared_ptr<FlightService> flight) {
    return make_link_hub(c.shell, std::move(flight));
  };
  f.crew = crew_manager_factory({});
  f.updates = [](const ServiceContext& c, std::shared_ptr<FlightService> flight) {
    return make_update_service(c, std::move(flight));
  };
  f.airline = [](const ServiceContext& c, std::shared_ptr<ApiClient> api,
                 std::shared_ptr<SignIn> sign_in, std::shared_ptr<FlightService> flight,
                 std::shared_ptr<UpdateService> updates) {
    // Holds the update service by shared pointer, so it lives at least as long as this callback
    // does.
    auto status_check = [updates] { updates->start_status_check(); };
    return make_airline_data(c, std::move(api), std::move(sign_in), std::move(flight),
                             std::move(status_check));
  };
  return f;
}

}  // namespace tarnel
