// The hub before the simulator link and the tracker's hub exist: no simulator
// source is started, so no status, identity or sample ever arrives.
#include <mutex>

#include "hub/standin_hub.h"

namespace tarnel {
namespace {

class StandinHub final : public Hub {
 public:
  explicit StandinHub(std::shared_ptr<FlightService> flight) : flight_(std::move(flight)) {}

  void set_sim_listener(std::shared_ptr<const SimListener> listener) override {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
  }

  void start_hub() override {
    // Nothing to start; the first status is published all the same.
    json::Value status = sim_status();
    std::lock_guard lock(listener_mutex_);
    if (listener_) (*listener_)(std::move(status));
  }

  json::Value sim_status() override {
    std::lock_guard lock(state_mutex_);
    json::Value s = json::Value::object();
    s["active"] = nullptr;
    s["statuses"] = json::Value::array();
    s["info"] = nullptr;
    s["lat"] = nullptr;
    s["lon"] = nullptr;
    s["onGround"] = nullptr;
    s["nearestIcao"] = nullptr;
    s["nearestNm"] = nullptr;
    return s;
  }

 private:
  std::shared_ptr<FlightService> flight_;
  std::mutex state_mutex_;
  std::mutex listener_mutex_;
  std::shared_ptr<const SimListener> listener_;
};

}  // namespace

std::shared_ptr<Hub> make_standin_hub(std::shared_ptr<FlightService> flight) {
  return std::make_shared<StandinHub>(std::move(flight));
}

}  // namespace tarnel
