/*
 * Runs each airline-data command as a job on the blocking pool and hands its outcome to the
 * caller's responder. make_airline_data packs the shared services into hooks and builds the
 * service; each command method then wraps one call on the shared commands object in a small lambda
 * and gives it to run. That object is const and shared by the jobs, so several of them may be
 * using it at the same time.
 */
#include "api/airline_data_wiring.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "api/airline_data_commands.h"
#include "base/runtime.h"
#include "ports/service_context.h"

namespace tarnel {
namespace {

class AirlineDataService final : public AirlineData {
 public:
  AirlineDataService(const ServiceContext& context, std::shared_ptr<ApiClient> api,
                     AirlineDataHooks hooks)
      : runtime_(context.shell.runtime),
        commands_(std::make_shared<const AirlineDataCommands>(api, api->http(), context.base_url,
                                                              std::move(hooks))) {}

  void get_pilot(Responder done) override {
    run(std::move(done), [](const AirlineDataCommands& c) { return c.get_pilot(); });
  }
  void get_bids(Responder done) override {
    run(std::move(done), [](const AirlineDataCommands& c) { return c.get_bids(); });
  }
  void get_fleet(std::optional<std::string> icao_type, Responder done) override {
    // The text is moved into the lambda because the job may run after this call has returned.
    run(std::move(done),
        [t = std::move(icao_type)](const AirlineDataCommands& c) { return c.get_fleet(t); });
  }
  void get_latest_ofp(Responder done) override {
    run(std::move(done), [](const AirlineDataCommands& c) { return c.get_latest_ofp(); });
  }
  void get_live_map(std::optional<bool> all, Responder done) override {
    run(std::move(done), [all](const AirlineDataCommands& c) { return c.get_live_map(all); });
  }
  void get_finance(Responder done) override {
    run(std::move(done), [](const AirlineDataCommands& c) { return c.get_finance(); });
  }
  void deadhead(std::string to_icao, std::optional<std::string> icao_type,
                Responder done) override {
    run(std::move(done), [to = std::move(to_icao), t = std::move(icao_type)](
                             const AirlineDataCommands& c) { return c.deadhead(to, t); });
  }

 private:
  template <class Body>
  void run(Responder done, Body body) {
    // The job holds its own share of the commands and its own responder, so it can finish after
    // this service is destroyed.
    auto job = [commands = commands_, done, body = std::move(body)] {
      try {
        // An answer with ok false is passed on with its value like a success; the fixed sentence
        // below is for exceptions.
        AirlineAnswer a = body(*commands);
        done(Answer{a.ok, std::move(a.value)});
      } catch (const std::exception& e) {
        // The pilot gets the general sentence; the reason goes to the log.
        std::fprintf(stderr, "airline data command failed: %s\n", e.what());
        done(Answer::failure("Something went wrong. Try again."));
      }
    };
    // The bodies wait on the network for up to the request time-out.
    if (auto runtime = runtime_.lock()) {
      // The job is not moved in: when submit returns false it must still be whole for the inline
      // run below, or the responder would go unanswered.
      if (runtime->blocking_pool().submit(job)) return;
    }
    job();
  }

  // Weak, so the service does not keep the runtime alive; once it is gone, commands block the
  // calling thread instead.
  std::weak_ptr<Runtime> runtime_;
  std::shared_ptr<const AirlineDataCommands> commands_;
};

}  // namespace

std::shared_ptr<AirlineData> make_airline_data(const ServiceContext& context,
                                               std::shared_ptr<ApiClient> api,
                                               std::shared_ptr<SignIn> sign_in,
                                               std::shared_ptr<FlightService> flight,
                                               std::function<void()> start_status_check) {
  AirlineDataHooks hooks;
  hooks.flight_active = [flight] { return flight->flight_active(); };
  hooks.refresh_token_stored = [sign_in] { return sign_in->has_stored_refresh_token(); };
  hooks.emit_event = [emit = context.emit](const std::string& name, const json::Value& payload) {
    if (emit) emit(name, payload);
  };
  // A no-op replaces an empty function, since calling an empty std::function throws.
  hooks.start_status_check = start_status_check ? std::move(start_status_check) : [] {};
  return std::make_shared<AirlineDataService>(context, std::move(api), std::move(hooks));
}

}  // namespace tarnel
