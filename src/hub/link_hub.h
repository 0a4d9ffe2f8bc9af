#pragma once
// The hub with the X-Plane source: the simulator link's SimHub behind the
// app core's Hub interface.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flight/flight_service.h"
#include "hub/hub.h"
#include "ports/shell.h"

namespace tarnel {

// "host" or "host:port" naming this machine: localhost, an IPv4 address in
// 127.0.0.0/8 or the IPv6 address [::1].
bool is_loopback_host(std::string_view text);

// The X-Plane host text: the value after "--xplane-host" in the process
// arguments when it names this machine (is_loopback_host), else "localhost:8086".
std::string xplane_host_from_args(const std::vector<std::string>& args);

std::shared_ptr<Hub> make_link_hub(const Shell& shell, std::shared_ptr<FlightService> flight);

}  // namespace tarnel
