/*
 * Calls the listeners that start-up registers with the flight, crew and hub services, and checks
 * the event and tray lines they produce. Each service made by the quiet factories is wrapped so
 * that its setter stores the listener in one shared Captured record. A test then calls a stored
 * listener directly and compares the lines added since the fixture finished starting. The record
 * also works the other way: the status line a test puts there is what the wrapped flight service
 * reports. It has to be emptied after the app is gone, because the listeners and the record keep
 * each other alive.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace tarnel {
namespace {

// Wrappers around the stand-ins that keep the listeners start-up installs,
// so the test can play the service side of each change.
struct Captured {
  std::shared_ptr<const FlightListener> flight;
  std::shared_ptr<const CrewBannerListener> banner;
  std::shared_ptr<const SimListener> sim;
  std::shared_ptr<const SessionListener> session;
  // One entry for each attach_crew_pirep() call, in call order. An empty optional is a call that
  // links no PIREP, so it counts as an entry too.
  std::vector<std::optional<std::string>> attached;
  // Set by the test and read back through CapturingFlight, where it decides both the tray text and
  // whether a flight counts as active.
  std::optional<StatusLineFlight> status_line;
};

class CapturingFlight final : public FlightService {
 public:
  CapturingFlight(std::shared_ptr<FlightService> inner, std::shared_ptr<Captured> c)
      : inner_(std::move(inner)), c_(std::move(c)) {}
  // Follows the test's status line and not the inner service, so this answer and
  // status_line_flight() cannot disagree.
  bool flight_active() override { return c_->status_line.has_value(); }
  std::optional<FlightView> flight_view() override { return inner_->flight_view(); }
  std::optional<CrewBanner> current_presence() override { return inner_->current_presence(); }
  DepartureCheck check_departure(const std::optional<SimSnapshot>& s,
                                 const std::string& d) override {
    return inner_->check_departure(s, d);
  }
  void record_sample(const SimState& s) override { inner_->record_sample(s); }
  void log_sim_link(bool c, std::string_view l) override { inner_->log_sim_link(c, l); }
  void notify_flight() override { inner_->notify_flight(); }
  void update_presence(const SimState& s, const std::string& i) override {
    inner_->update_presence(s, i);
  }
  std::optional<StatusLineFlight> status_line_flight() override { return c_->status_line; }
  // Kept here and not passed on, so the inner service gets no listener through which it could add
  // flight events to the lines a test compares.
  void set_flight_listener(std::shared_ptr<const FlightListener> l) override { c_->flight = l; }
  void set_crew_listener(std::shared_ptr<const CrewBannerListener> l) override { c_->banner = l; }
  void start_outbox_sender() override {}
  void start_netfeed() override {}
  std::optional<std::string> check_start_request(const json::Value& r) override {
    return inner_->check_start_request(r);
  }
  void start_flight(json::Value r, Responder d) override { inner_->start_flight(r, d); }
  void file_flight(std::optional<std::string> n, std::optional<std::string> c,
                   Responder d) override {
    inner_->file_flight(n, c, d);
  }
  void cancel_flight(Responder d) override { inner_->cancel_flight(d); }

 private:
  std::shared_ptr<FlightService> inner_;
  std::shared_ptr<Captured> c_;
};

class CapturingCrew final : public CrewManager {
 public:
  CapturingCrew(std::shared_ptr<CrewManager> inner, std::shared_ptr<Captured> c)
      : inner_(std::move(inner)), c_(std::move(c)) {}
  void set_session_listener(std::shared_ptr<const SessionListener> l) override { c_->session = l; }
  std::optional<CrewStatus> crew_status_snapshot() override {
    return inner_->crew_status_snapshot();
  }
  std::optional<std::string> sim_warning() override { return inner_->sim_warning(); }
  // The call ends here: the test needs the ids that arrive, and the inner manager is not told of
  // them.
  void attach_crew_pirep(std::optional<std::string> id) override { c_->attached.push_back(id); }
  std::optional<std::string> crew_action(const CrewAction& a) override {
    return inner_->crew_action(a);
  }
  void crew_create(std::optional<std::string> p, std::vector<std::int64_t> i,
                   CrewStatusDone d) override {
    inner_->crew_create(p, i, d);
  }
  void crew_join(std::string c, CrewStatusDone d) override { inner_->crew_join(c, d); }
  void crew_leave(CrewDone d) override { inner_->crew_leave(d); }
  void crew_invites(CrewMineDone d) override { inner_->crew_invites(d); }

 private:
  std::shared_ptr<CrewManager> inner_;
  std::shared_ptr<Captured> c_;
};

class CapturingHub final : public Hub {
 public:
  CapturingHub(std::shared_ptr<Hub> inner, std::shared_ptr<Captured> c)
      : inner_(std::move(inner)), c_(std::move(c)) {}
  // The flight and crew wrappers keep their listeners to themselves, but this one is forwarded as
  // well, so the inner hub can still report its own changes once start_hub() runs it.
  void set_sim_listener(std::shared_ptr<const SimListener> l) override {
    c_->sim = l;
    inner_->set_sim_listener(l);
  }
  void start_hub() override { inner_->start_hub(); }
  SimStatus sim_status() override { return inner_->sim_status(); }
  std::optional<SimSnapshot> sim_snapshot() override { return inner_->sim_snapshot(); }

 private:
  std::shared_ptr<Hub> inner_;
  std::shared_ptr<Captured> c_;
};

class Listeners : public ::testing::Test {
 protected:
  Listeners() {
    ServiceFactories f = test::quiet_factories();
    // Each original factory is copied before its slot is overwritten. The lambda calls that copy;
    // calling through `f` would find the wrapper itself.
    auto flight = f.flight;
    f.flight = [flight, c = captured](const ServiceContext& ctx, const std::filesystem::path& db,
                                      std::shared_ptr<ApiClient> api) {
      OpenedFlightService o = flight(ctx, db, std::move(api));
      o.service = std::make_shared<CapturingFlight>(o.service, c);
      return o;
    };
    auto crew = f.crew;
    f.crew = [crew, c = captured](const ServiceContext& ctx, std::shared_ptr<ApiClient> api,
                                  std::shared_ptr<Hub> hub, std::shared_ptr<FlightService> fs) {
      return std::make_shared<CapturingCrew>(
          crew(ctx, std::move(api), std::move(hub), std::move(fs)), c);
    };
    auto hub = f.hub;
    f.hub = [hub, c = captured](const ServiceContext& ctx, std::shared_ptr<FlightService> fs) {
      return std::make_shared<CapturingHub>(hub(ctx, std::move(fs)), c);
    };
    app = std::make_unique<test::StartedApp>(std::vector<std::string>{"--minimized"}, f);
    // Taken once start-up is over, so the lines it wrote itself stay out of what since_start()
    // returns.
    start = app->lines().size();
  }
  // The order matters: the app is torn down while its listeners still exist, and the record is
  // emptied afterwards. Without that reset the counts in the ring of shared pointers would not
  // reach zero, and the wrapped services would outlive the test.
  ~Listeners() override {
    app.reset();
    // The captured listeners hold the crew wrapper, which holds `captured`.
    *captured = Captured{};
  }
  // Returns the lines added since the previous call and moves the mark to the end, so two calls in
  // one test see separate stretches.
  std::vector<std::string> since_start() {
    std::vector<std::string> out;
    auto lines = app->lines();
    for (size_t i = start; i < lines.size(); ++i) out.push_back(lines[i].dump());
    start = lines.size();
    return out;
  }
  // Member initialisers run before the constructor body, so the record exists when the factory
  // lambdas copy the pointer.
  std::shared_ptr<Captured> captured = std::make_shared<Captured>();
  std::unique_ptr<test::StartedApp> app;
  size_t start = 0;
};

TEST_F(Listeners, FlightChangesLinkThePirepEmitAndRefreshTheStatusLine) {
  // The tests dereference these pointers, so a listener that start-up failed to register has to
  // stop the test here.
  ASSERT_TRUE(captured->flight && captured->banner && captured->sim && captured->session);
  // 9949 ft is just below the half-way mark of 9950, so it rounds down to 99 hundreds and is
  // padded to three digits: FL099.
  captured->status_line = StatusLineFlight{"TN7", "Climb", true, 9949, false};
  FlightView view;
  view.ctx.pirep_id = "P-9";
  view.ctx.callsign = "TN7";
  (*captured->flight)(view);
  const auto lines = since_start();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"event":"flight","payload":)" + json::dump(view.to_json()) + "}");
  // The tray text is built from the status line set above, not from the view handed to the
  // listener.
  EXPECT_EQ(lines[1], R"({"tray":"TN7 · Climb FL099"})");
  // The flight ends: null goes out, no PIREP is linked, the line resets.
  captured->status_line.reset();
  (*captured->flight)(std::nullopt);
  EXPECT_EQ(since_start(), (std::vector<std::string>{R"({"event":"flight","payload":null})",
                                                     R"({"tray":"No active flight"})"}));
  EXPECT_EQ(captured->attached,
            (std::vector<std::optional<std::string>>{std::string("P-9"), std::nullopt}));
}

TEST_F(Listeners, BannerSimAndSessionBecomeTheirEvents) {
  (*captured->banner)(CrewBanner{"Copilot", "P", "C", "F", 2});
  (*captured->banner)(std::nullopt);
  SimStatus status;
  // Only the simulator is set, so the expected line also shows how unset fields are written: an
  // empty array for the statuses and null for the others.
  status.active = Simulator::Xplane;
  (*captured->sim)(status);
  (*captured->session)(std::nullopt);
  // Four listener calls give four lines in call order; none of these changes adds a tray line.
  EXPECT_EQ(
      since_start(),
      (std::vector<std::string>{
          R"({"event":"crew","payload":{"role":"Copilot","pirepId":"P","callsign":"C","flightNumber":"F","seenMinutes":2}})",
          R"({"event":"crew","payload":null})",
          R"({"event":"sim","payload":{"active":"XPLANE","statuses":[],"info":null,"lat":null,"lon":null,"onGround":null,"nearestIcao":null,"nearestNm":null}})",
          R"({"event":"crew-session","payload":null})"}));
}

}  // namespace
}  // namespace tarnel
