// A hub with no simulator source: no status, identity or sample ever arrives.
#include "hub/standin_hub.h"

#include <mutex>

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
    SimStatus status = sim_status();
    std::lock_guard lock(listener_mutex_);
    if (listener_) (*listener_)(status);
  }

  SimStatus sim_status() override { return {}; }

  std::optional<SimSnapshot> sim_snapshot() override { return std::nullopt; }

 private:
  std::shared_ptr<FlightService> flight_;
  std::mutex listener_mutex_;
  std::shared_ptr<const SimListener> listener_;
};

}  // namespace

std::shared_ptr<Hub> make_standin_hub(std::shared_ptr<FlightService> flight) {
  return std::make_shared<StandinHub>(std::move(flight));
}

}  // namespace tarnel
