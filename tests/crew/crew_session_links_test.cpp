// Which links a host keeps: stations in one process, each a crew manager signed in to the
// stand-in airline as its own pilot, with real links on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "base/clock_manual.h"
#include "crew/manager/crew_endpoints.h"
#include "crew_station.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using test::links_open;
using test::Station;

class CrewSessionLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    crew = std::make_unique<standin::StandinCrew>(airline);
    crew->add_pilot("ann", "Ann Host", 1001);
    crew->add_pilot("bob", "Bob Copilot", 1002);
    crew->add_pilot("cid", "Cid Observer", 1003);
    airline.start();
  }

  standin::StandinAirline airline;
  std::unique_ptr<standin::StandinCrew> crew;
};

// The server stops listing a member whose station neither said goodbye nor went quiet (its
// leave reached the server, its "bye" did not): the host drops that member's link at its
// next poll, though the link itself still works; the other member's link stays.
//
// The observer's station runs on a clock of the test's: moved on until the links are open,
// then held, so that the observer polls no more and never finds out by itself that it has
// left (which would close its link from its side). It still answers the host's pings.
TEST_F(CrewSessionLinks, TheHostDropsTheLinkOfAMemberTheServerNoLongerLists) {
  auto observer_clock = std::make_shared<ManualClock>();
  Station host(airline, "ann");
  Station copilot(airline, "bob");
  Station observer(airline, "cid", {.clock = observer_clock});
  auto created = host.create();
  ASSERT_TRUE(created.ok()) << created.error();
  ASSERT_TRUE(copilot.join(created->session.code).ok());
  std::atomic<bool> linked{false};
  std::thread mover([&] {
    // Twice real time: its polls every half second, its link's deadline far off.
    for (int i = 0; i < 300 && !linked; ++i) {
      std::this_thread::sleep_for(50ms);
      observer_clock->advance(100ms);
    }
  });
  auto joined = observer.join(created->session.code);
  const bool all_open = joined.ok() &&
                        host.await_status([](auto& s) { return links_open(s, 2); }, 30s) &&
                        observer.await_status([](auto& s) { return links_open(s, 1); }, 10s);
  linked = true;
  mover.join();
  ASSERT_TRUE(all_open) << (joined.ok() ? "links did not open" : joined.error());

  // The observer's leave, as its station would post it, but from outside the station.
  auto api = test::signed_in_client(airline, "cid");
  ASSERT_TRUE(send_leave(*api, created->session.id).ok());
  const auto left = std::chrono::steady_clock::now();
  auto dropped = [](const std::optional<CrewStatus>& s) {
    return s && s->runtime.links.size() == 1 && s->runtime.links[0].peer == 1;
  };
  ASSERT_TRUE(host.await_status(dropped, 15s));
  // At the host's next poll, not a later one: counted are the polls that reached the server
  // between the leave and the moment the host handed on the status without the link, so the
  // poll after the drop (five seconds later, every link being open) does not count however
  // late the test looks.
  const std::vector<std::optional<CrewStatus>> statuses = host.statuses();
  const std::vector<std::chrono::steady_clock::time_point> handed_on = host.status_times();
  std::optional<std::chrono::steady_clock::time_point> dropped_at;
  for (std::size_t i = 0; i < statuses.size() && !dropped_at; ++i) {
    if (handed_on[i] > left && dropped(statuses[i])) dropped_at = handed_on[i];
  }
  ASSERT_TRUE(dropped_at);
  const std::string signals_path =
      "/api/acars/v1/crew/sessions/" + created->session.id + "/signals";
  std::size_t polls_until_dropped = 0;
  for (const auto& r : airline.server().requests()) {
    if (r.method == "GET" && r.path == signals_path && r.received_at > left &&
        r.received_at <= *dropped_at && airline.pilot_of(r) == "ann") {
      ++polls_until_dropped;
    }
  }
  EXPECT_LE(polls_until_dropped, 1u);
  EXPECT_TRUE(links_open(host.manager().crew_status_snapshot(), 1));
  EXPECT_TRUE(links_open(copilot.manager().crew_status_snapshot(), 1));
}

}  // namespace
}  // namespace tarnel
