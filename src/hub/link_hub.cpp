#include "hub/link_hub.h"

#include <mutex>

#include "base/runtime.h"
#include "hub/sim_hub.h"
#include "tracker/geo/geo.h"

namespace tarnel {
namespace {

class LinkHub final : public Hub {
 public:
  LinkHub(const Shell& shell, std::shared_ptr<FlightService> flight)
      : flight_(std::move(flight)), hub_(shell.runtime->executor(), options(shell, flight_)) {
    hub_.set_listener([this](const SimStatus& status) {
      std::lock_guard lock(listener_mutex_);
      if (listener_) (*listener_)(status);
    });
  }

  void set_sim_listener(std::shared_ptr<const SimListener> listener) override {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
  }

  void start_hub() override { hub_.start(); }

  SimStatus sim_status() override { return hub_.status(); }

  std::optional<SimSnapshot> sim_snapshot() override { return hub_.snapshot(); }

 private:
  static SimHubOptions options(const Shell& shell, const std::shared_ptr<FlightService>& flight) {
    SimHubOptions o;
    o.xplane_host = xplane_host_from_args(shell.args);
    o.nearest = [](double lat, double lon) -> std::optional<NearestPlace> {
      const auto near = geo::nearest_airport(lat, lon);
      if (!near || near->airport == nullptr) return std::nullopt;
      return NearestPlace{near->airport->code, near->distance_nm};
    };
    o.hooks = flight_hooks(flight);
    return o;
  }

  std::shared_ptr<FlightService> flight_;
  std::mutex listener_mutex_;
  std::shared_ptr<const SimListener> listener_;
  SimHub hub_;
};

}  // namespace

SimHubHooks flight_hooks(std::shared_ptr<FlightService> flight) {
  SimHubHooks hooks;
  hooks.link_changed = [flight](bool connected, std::string_view label) {
    flight->log_sim_link(connected, label);
  };
  hooks.sample = [flight](const SimState& sample, const std::string& icao) {
    flight->record_sample(sample);
    if (sample.shared_seat || flight->current_presence()) flight->update_presence(sample, icao);
  };
  hooks.tick = [flight] { flight->notify_flight(); };
  return hooks;
}

std::string xplane_host_from_args(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--xplane-host") return args[i + 1];
  }
  return std::string(kDefaultXplaneHost);
}

std::shared_ptr<Hub> make_link_hub(const Shell& shell, std::shared_ptr<FlightService> flight) {
  return std::make_shared<LinkHub>(shell, std::move(flight));
}

}  // namespace tarnel
