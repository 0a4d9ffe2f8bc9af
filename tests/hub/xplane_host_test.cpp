// The "--xplane-host" option: the link to X-Plane's plain, unauthenticated web
// API only ever goes to this machine.
#include <gtest/gtest.h>

#include "hub/link_hub.h"

namespace tarnel {
namespace {

TEST(XplaneHostOption, OnlyHostsOnThisMachineAreTaken) {
  struct Case {
    std::string value;
    bool taken;
  };
  const Case cases[] = {
      {"127.0.0.1:49152", true},
      {"127.0.0.2:8086", true},
      {"127.255.255.254:8086", true},
      {"localhost:8086", true},
      {"LocalHost:9000", true},
      {"localhost", true},
      {"[::1]:8086", true},
      {"[::1]", true},
      {"192.168.1.20:8086", false},
      {"10.0.0.1:8086", false},
      {"xplane.example:8086", false},
      {"localhost.example:8086", false},
      {"128.0.0.1:8086", false},
      {"[::2]:8086", false},
      {"[127.0.0.1]:8086", false},
      {"::1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:80x", false},
      {"127.0.0.1:8086/path", false},
      {"[::1]x", false},
      {"", false},
      {":8086", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_loopback_host(c.value), c.taken);
    const std::string host = xplane_host_from_args({"tarnel-didad", "--xplane-host", c.value});
    // A refused value falls back to the default without an error. A taken one comes back as typed:
    // "LocalHost:9000" keeps its capitals and "localhost" gains no port.
    EXPECT_EQ(host, c.taken ? c.value : "localhost:8086");
  }
  EXPECT_EQ(xplane_host_from_args({"tarnel-didad", "--minimized"}), "localhost:8086");
  // The option as the last argument has no value to read, so the default stands.
  EXPECT_EQ(xplane_host_from_args({"tarnel-didad", "--xplane-host"}), "localhost:8086");
}

}  // namespace
}  // namespace tarnel
