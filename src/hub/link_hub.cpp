/*
 * Joins SimHub to the flight service behind the Hub interface. Link changes, accepted samples and
 * ticks reach the flight service through hooks, while the status goes to one replaceable listener.
 * The X-Plane host comes from the process arguments and is used only if it names this machine.
 */
#include "hub/link_hub.h"

#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <charconv>
#include <mutex>
#include <string_view>

#include "base/runtime.h"
#include "hub/sim_hub.h"
#include "tracker/geo/geo.h"

namespace tarnel {
namespace {

class LinkHub final : public Hub {
 public:
  LinkHub(const Shell& shell, std::shared_ptr<FlightService> flight)
      : flight_(std::move(flight)), hub_(shell.runtime->executor(), options(shell, flight_)) {
    // The listener runs under listener_mutex_, so replacing it waits for a running call, and a
    // listener that called set_sim_listener would block itself.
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
    o.link.clock = clock_of(shell);
    return o;
  }

  // Declaration order matters: flight_ is initialised before hub_, whose options read it, and hub_
  // is destroyed first, which ends its calls to the listener while the mutex and slot still exist.
  std::shared_ptr<FlightService> flight_;
  std::mutex listener_mutex_;
  std::shared_ptr<const SimListener> listener_;
  SimHub hub_;
};

}  // namespace

// Splits off the port, then judges the host: "[::1]:8086" gives host "::1" and port ":8086". An
// unbracketed "::1" is split at its last colon and refused.
bool is_loopback_host(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  bool bracketed = false;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    bracketed = true;
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    if (port.front() != ':') return false;
    port.remove_prefix(1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port must be digits: "80x" stops early and is refused, as are 0 and 65536.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return false;
    }
  }
  if (host.empty()) return false;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (!ec) return address.is_loopback() && (bracketed == address.is_v6());
  if (bracketed) return false;
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "localhost";
}

SimHubHooks flight_hooks(std::shared_ptr<FlightService> flight) {
  SimHubHooks hooks;
  hooks.link_changed = [flight](bool connected, std::string_view label) {
    flight->log_sim_link(connected, label);
  };
  hooks.sample = [flight](const SimState& sample, const std::string& icao) {
    flight->record_sample(sample);
    // While a presence is held, samples keep updating it even when shared_seat is false.
    if (sample.shared_seat || flight->current_presence()) flight->update_presence(sample, icao);
  };
  hooks.tick = [flight] { flight->notify_flight(); };
  return hooks;
}

std::string xplane_host_from_args(const std::vector<std::string>& args) {
  // Starts past the program name and stops one short of the end, so an option without a value is
  // ignored.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--xplane-host") {
      // The web API is plain HTTP without any sign-in: the link never leaves
      // this machine, whatever the option says.
      if (is_loopback_host(args[i + 1])) return args[i + 1];
      // The first occurrence decides; a later one is not tried.
      break;
    }
  }
  return std::string(kDefaultXplaneHost);
}

std::shared_ptr<Hub> make_link_hub(const Shell& shell, std::shared_ptr<FlightService> flight) {
  return std::make_shared<LinkHub>(shell, std::move(flight));
}

}  // namespace tarnel
