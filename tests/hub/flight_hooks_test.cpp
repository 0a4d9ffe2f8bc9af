// What the hub calls in the flight service for each message.
#include <gtest/gtest.h>

#include "hub/link_hub.h"

namespace tarnel {
namespace {

// Records the hub's calls; a banner can be set to stand for a crew presence.
class RecordingFlight final : public FlightService {
 public:
  bool flight_active() override { return false; }
  std::optional<FlightView> flight_view() override { return std::nullopt; }
  std::optional<CrewBanner> current_presence() override { return banner; }
  DepartureCheck check_departure(const std::optional<SimSnapshot>&, const std::string&) override {
    return {};
  }
  std::optional<StatusLineFlight> status_line_flight() override { return std::nullopt; }
  void set_flight_listener(std::shared_ptr<const FlightListener>) override {}
  void set_crew_listener(std::shared_ptr<const CrewBannerListener>) override {}
  void start_outbox_sender() override {}
  void start_netfeed() override {}
  // Only the calls the hooks are expected to make add to the list; the other overrides do nothing
  // or give back an empty answer.
  void record_sample(const SimState&) override { calls.push_back("record"); }
  void log_sim_link(bool connected, std::string_view label) override {
    calls.push_back((connected ? "connected " : "lost ") + std::string(label));
  }
  void notify_flight() override { calls.push_back("notify"); }
  void update_presence(const SimState&, const std::string& icao) override {
    calls.push_back("presence " + icao);
  }
  std::optional<std::string> check_start_request(const json::Value&) override { return {}; }
  void start_flight(json::Value, Responder) override {}
  void file_flight(std::optional<std::string>, std::optional<std::string>, Responder) override {}
  void cancel_flight(Responder) override {}

  // Empty at first, so current_presence() reports no crew until a test sets it.
  std::optional<CrewBanner> banner;
  // Kept in call order, so a test can check the sequence and not only which calls were made.
  std::vector<std::string> calls;
};

// Each sample is recorded, but presence is updated only when the state has a shared seat or a
// banner is showing. The plain first sample therefore gives "record" alone and the seated one
// "record" then "presence B738".
TEST(FlightHooks, PresenceOnlyForASeatOrWhileABannerShows) {
  auto flight = std::make_shared<RecordingFlight>();
  SimHubHooks hooks = flight_hooks(flight);
  SimState plain;
  hooks.sample(plain, "B738");
  SimState seated;
  seated.shared_seat = SharedSeat{true, 0};
  hooks.sample(seated, "B738");
  flight->banner = CrewBanner{"Pilot", {}, {}, {}, 0};
  // The same plain state as the first sample, now with a banner set, does update presence. The
  // empty aircraft type is passed on as it is, which leaves "presence " with a trailing blank.
  hooks.sample(plain, "");
  hooks.link_changed(false, "X-Plane");
  hooks.tick();
  EXPECT_EQ(flight->calls, (std::vector<std::string>{"record", "record", "presence B738", "record",
                                                     "presence ", "lost X-Plane", "notify"}));
}

}  // namespace
}  // namespace tarnel
