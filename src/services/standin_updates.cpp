// The update service before the update cycle exists: nothing is downloaded,
// and a check fails as it does when the updater endpoint cannot be reached.
#include <mutex>

#include "event_emitter.h"
#include "services/standins.h"

namespace tarnel {
namespace {

// Keeps the last status under a mutex and emits every change as an event, so a caller may either
// poll or listen.
class StandinUpdates final : public UpdateService {
 public:
  explicit StandinUpdates(std::shared_ptr<EventEmitter> events) : events_(std::move(events)) {}

  Json update_status() override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::optional<Json> required_update() override { return std::nullopt; }

  // Listeners see "checking" and then "failed" before the answer arrives. The answer itself is a
  // success that carries the failed status: the command ran, and the outcome is in its state
  // field.
  void check_updates(Responder done) override {
    set_status(Json{{"state", "checking"}});
    Json failed = Json::object();
    failed["state"] = "failed";
    failed["message"] = "Could not check for updates. Try again later.";
    set_status(failed);
    done(Answer::success(failed));
  }

  std::optional<std::string> install_update() override { return "No update is ready."; }
  void start_updates() override {}
  void start_status_check() override {}

 private:
  // The lock is released before the event is emitted, since a listener that called update_status()
  // in the same thread would otherwise block on this non-recursive mutex.
  void set_status(Json status) {
    {
      std::lock_guard lock(mutex_);
      status_ = status;
    }
    if (events_) events_->emit("update-status", status);
  }

  std::shared_ptr<EventEmitter> events_;
  std::mutex mutex_;
  Json status_ = Json{{"state", "idle"}};
};

}  // namespace

// The flight service is accepted to fit the factory's shape and is not used.
std::shared_ptr<UpdateService> make_standin_updates(std::shared_ptr<EventEmitter> events,
                                                    std::shared_ptr<FlightService>) {
  return std::make_shared<StandinUpdates>(std::move(events));
}

}  // namespace tarnel
