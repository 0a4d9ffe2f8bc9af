// An update service with nothing behind it (no runtime to run the cycle on):
// nothing is downloaded, and a check fails as it does when the updater
// endpoint cannot be reached.
#include <mutex>

#include "updates/standin_updates.h"

namespace tarnel {
namespace {

class StandinUpdates final : public UpdateService {
 public:
  explicit StandinUpdates(EmitEvent emit) : emit_(std::move(emit)) {}

  json::Value update_status() override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::optional<json::Value> required_update() override { return std::nullopt; }

  void check_updates(Responder done) override {
    set_status(json::Value{{"state", "checking"}});
    json::Value failed = json::Value::object();
    failed["state"] = "failed";
    failed["message"] = "Could not check for updates. Try again later.";
    set_status(failed);
    done(Answer::success(failed));
  }

  std::optional<std::string> install_update() override { return "No update is ready."; }
  void start_updates() override {}
  void start_status_check() override {}

 private:
  void set_status(json::Value status) {
    {
      std::lock_guard lock(mutex_);
      status_ = status;
    }
    if (emit_) emit_("update-status", status);
  }

  EmitEvent emit_;
  std::mutex mutex_;
  json::Value status_ = json::Value{{"state", "idle"}};
};

}  // namespace

std::shared_ptr<UpdateService> make_standin_updates(EmitEvent emit,
                                                    std::shared_ptr<FlightService>) {
  return std::make_shared<StandinUpdates>(std::move(emit));
}

}  // namespace tarnel
