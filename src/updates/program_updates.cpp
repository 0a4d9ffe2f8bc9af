/*
 * Connects the update cycle to the rest of the program. The factory fills in the updater's key and
 * install path, wraps the shell's and the flight service's abilities as callbacks, and hands both
 * to the cycle. The adapter class then forwards each call to that cycle and turns its results into
 * JSON.
 */
#include "updates/program_updates.h"

#include <system_error>

#include "api/http_client.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "ports/service_context.h"
#include "updates/standin_updates.h"
#include "updates/updates.h"

namespace tarnel {
namespace {

class ProgramUpdates final : public UpdateService {
 public:
  explicit ProgramUpdates(std::shared_ptr<Updates> updates) : updates_(std::move(updates)) {}

  json::Value update_status() override {
    return serialize_update_status(updates_->update_status());
  }

  std::optional<json::Value> required_update() override {
    if (auto notice = updates_->required_update()) return serialize_required_update(*notice);
    return std::nullopt;
  }

  void check_updates(Responder done) override {
    updates_->spawn_cycle([done = std::move(done)](UpdateStatus status) {
      // A check that failed is still a successful answer: the failure is told by the status
      // itself, in its "failed" state.
      done(Answer::success(serialize_update_status(status)));
    });
  }

  std::optional<std::string> install_update() override { return updates_->install_update(); }

  void start_updates() override { updates_->start_updates(); }

  void start_status_check() override { updates_->spawn_status_check(); }

 private:
  std::shared_ptr<Updates> updates_;
};

// Read at start, before an update could replace the file.
std::filesystem::path running_program() {
  std::error_code ec;
  // Once the running file has been replaced, Linux reports this link with " (deleted)" appended,
  // which no longer names the program. An empty path on error makes Updater::install answer
  // install_failed.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
}

}  // namespace

std::string built_in_updater_key() {
  return TARNEL_UPDATER_PUBLIC_KEY;
}

std::shared_ptr<UpdateService> make_update_service(const ServiceContext& context,
                                                   std::shared_ptr<FlightService> flight,
                                                   UpdateServiceConfig config) {
  const Shell& shell = context.shell;
  EmitEvent emit = context.emit;
  UpdatesOptions options;
  options.base_url = context.base_url;
  options.updater.public_key = config.public_key.value_or(built_in_updater_key());
  options.updater.install_path = config.install_path.value_or(running_program());

  UpdatesPorts ports;
  ports.emit = [emit](const std::string& name, const json::Value& payload) {
    if (emit) emit(name, payload);
  };
  std::shared_ptr<AppControl> app = shell.app;
  ports.main_window_exists = [app] { return app && app->main_window_exists(); };
  // The file the update was installed to is the one to start again.
  ports.restart_app = [app, program = options.updater.install_path] {
    if (app) app->restart_app(program);
  };
  // The weak pointer keeps the update cycle from prolonging the flight service's life; a service
  // that is gone counts as no active flight.
  std::weak_ptr<FlightService> weak_flight = flight;
  ports.flight_active = [weak_flight] {
    auto f = weak_flight.lock();
    return f && f->flight_active();
  };
  ports.startup_gate = context.startup_gate;

  // Without a runtime the cycle has nothing to run on, so the ports built above are dropped.
  // `emit` can be moved because ports.emit holds its own copy.
  if (!shell.runtime) return make_standin_updates(std::move(emit), std::move(flight));
  auto updates = Updates::create(std::move(options), std::move(ports), context.http,
                                 clock_of(shell), *shell.runtime);
  return std::make_shared<ProgramUpdates>(std::move(updates));
}

}  // namespace tarnel
