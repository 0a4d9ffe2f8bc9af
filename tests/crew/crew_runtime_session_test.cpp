// Crew sessions with their runtimes: the controls passing between stations, a member
// reconnecting to its host after its link was cut, or giving up, and sessions the server
// ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "base/clock_manual.h"
#include "base/runtime.h"
#include "clock_driver.h"
#include "crew/manager/crew_runtime_launcher.h"
#include "crew/runtime/reconnect.h"
#include "crew_station.h"
#include "link_harness.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using test::ClockDriver;
using test::links_open;
using test::Station;
using test::StationOptions;

// The links a station's runtimes were given, by member: the test cuts them from outside.
struct HeldLinks {
  std::mutex mutex;
  std::map<MemberId, std::shared_ptr<LinkHandle>> links;

  std::shared_ptr<LinkHandle> get(MemberId member) {
    std::lock_guard lock(mutex);
    auto it = links.find(member);
    return it == links.end() ? nullptr : it->second;
  }
};

// The crew runtime, behind a queue that notes every link added to it.
RuntimeLauncher holding_links(std::shared_ptr<Clock> clock, std::shared_ptr<HeldLinks> held) {
  auto executor = test::link_runtime().executor();
  auto launch = crew_runtime_launcher(executor, std::move(clock));
  return [executor, launch, held](RuntimeStart start) -> Result<void, std::string> {
    auto [tx, rx] = make_command_queue<RuntimeCommand>(kRuntimeQueueSize);
    auto from = std::make_shared<CommandReceiver<RuntimeCommand>>(std::move(start.commands));
    start.commands = std::move(rx);
    auto started = launch(std::move(start));
    if (!started.ok()) return started;
    spawn(executor, [from, tx = std::move(tx), held]() -> boost::asio::awaitable<void> {
      while (auto command = co_await from->receive()) {
        if (auto* add = std::get_if<AddLink>(&*command)) {
          std::lock_guard lock(held->mutex);
          held->links[add->peer] = add->link;
        }
        if (!co_await tx.send(std::move(*command))) co_return;
      }
    });
    return started;
  };
}

MemberId holder(const std::optional<CrewStatus>& s) {
  return s ? s->runtime.authority : 99;
}

bool offered_to(const std::optional<CrewStatus>& s, MemberId to) {
  if (!s) return false;
  const auto& offer = s->runtime.engine["session"]["pending_offer"];
  return offer.is_number_unsigned() && offer.get<MemberId>() == to;
}

bool reconnecting(const std::optional<CrewStatus>& s) {
  return s && s->reconnecting && s->runtime.error == kReconnectingText;
}

class CrewRuntimeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    crew = std::make_unique<standin::StandinCrew>(airline);
    crew->add_pilot("ann", "Ann Host", 1001);
    crew->add_pilot("bob", "Bob Copilot", 1002);
    airline.start();
  }

  // Host and member linked; none when the links did not come up.
  std::optional<std::string> link_up(Station& host, Station& member) {
    auto created = host.create({1002});
    if (!created.ok()) return std::nullopt;
    auto joined = member.join(created->session.code);
    if (!joined.ok()) return std::nullopt;
    if (!member.await_status([](auto& s) { return links_open(s, 1); })) return std::nullopt;
    if (!host.await_status([](auto& s) { return links_open(s, 1); })) return std::nullopt;
    return created->session.id;
  }

  standin::StandinAirline airline;
  std::unique_ptr<standin::StandinCrew> crew;
};

TEST_F(CrewRuntimeSession, TheControlsPassThroughCrewActions) {
  Station host(airline, "ann");
  Station member(airline, "bob");
  auto id = link_up(host, member);
  ASSERT_TRUE(id);
  EXPECT_EQ(holder(host.manager().crew_status_snapshot()), 0u);

  struct Pass {
    Station* from;
    Station* to;
    MemberId to_id;
  };
  for (Pass pass : {Pass{&host, &member, 1}, Pass{&member, &host, 0}}) {
    CrewAction offer{CrewAction::Kind::OfferControl, pass.to_id};
    ASSERT_EQ(pass.from->manager().crew_action(offer), std::nullopt);
    ASSERT_TRUE(pass.to->await_status([&](auto& s) { return offered_to(s, pass.to_id); }, 10s))
        << "offer to " << pass.to_id;
    ASSERT_EQ(pass.to->manager().crew_action(CrewAction{CrewAction::Kind::AcceptControl}),
              std::nullopt);
    for (Station* s : {&host, &member}) {
      EXPECT_TRUE(s->await_status(
          [&](auto& st) { return holder(st) == pass.to_id && !offered_to(st, pass.to_id); }, 10s))
          << "holder " << pass.to_id;
    }
    EXPECT_EQ(pass.to->manager().crew_status_snapshot()->runtime.engine["i_am_authority"], true);
  }

  // The host reports the holder to the server: first the member, then itself again.
  CrewAction offer{CrewAction::Kind::OfferControl, 1};
  ASSERT_EQ(host.manager().crew_action(offer), std::nullopt);
  ASSERT_TRUE(member.await_status([](auto& s) { return offered_to(s, 1); }, 10s));
  ASSERT_EQ(member.manager().crew_action(CrewAction{CrewAction::Kind::AcceptControl}),
            std::nullopt);
  bool reported = false;
  for (int i = 0; i < 150 && !reported; ++i) {
    reported = crew->host_view(*id)->at("authorityPeer") == 1;
    if (!reported) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(reported);
}

TEST_F(CrewRuntimeSession, AMemberWhoseHostLinkIsCutReconnects) {
  auto held = std::make_shared<HeldLinks>();
  StationOptions cutting;
  cutting.launch_runtime = holding_links(std::make_shared<SystemClock>(), held);
  Station host(airline, "ann");
  Station member(airline, "bob", cutting);
  auto id = link_up(host, member);
  ASSERT_TRUE(id);

  held->get(0)->close_link();
  ASSERT_TRUE(member.await_status(reconnecting, 10s));
  // A fresh link to the host, offered again, with the session kept.
  ASSERT_TRUE(member.await_status(
      [](auto& s) { return s && !s->reconnecting && !s->runtime.error && links_open(s, 1); }, 20s));
  EXPECT_TRUE(host.await_status([](auto& s) { return links_open(s, 1); }, 20s));
  EXPECT_EQ(crew->signals_posted(*id, "offer"), 2u);
  EXPECT_EQ(crew->host_view(*id)->at("members").size(), 2u);
  EXPECT_NE(held->get(0), nullptr);

  // The controls still pass over the fresh link.
  ASSERT_EQ(host.manager().crew_action(CrewAction{CrewAction::Kind::OfferControl, 1}),
            std::nullopt);
  ASSERT_TRUE(member.await_status([](auto& s) { return offered_to(s, 1); }, 10s));
}

StationOptions on_clock(std::shared_ptr<ManualClock> clock, RuntimeLauncher launch = nullptr) {
  StationOptions options;
  options.clock = std::move(clock);
  options.launch_runtime = std::move(launch);
  return options;
}

// A host and a member on one manual clock that runs on its own; the member's links are held,
// so the test can cut them.
struct HeldPair {
  explicit HeldPair(standin::StandinAirline& airline)
      : host(airline, "ann", on_clock(clock)),
        member(airline, "bob", on_clock(clock, holding_links(clock, held))) {}

  std::tuple<ManualClock&, HeldLinks&, Station&, Station&> parts() {
    return {*clock, *held, host, member};
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ClockDriver driver{clock};
  std::shared_ptr<HeldLinks> held = std::make_shared<HeldLinks>();
  Station host;
  Station member;
};

// Cuts the member's link to the host and waits until it has given up reconnecting; answers
// how long that took on the pair's clock.
Clock::Duration cut_and_give_up(ManualClock& clock, HeldLinks& held, Station& member) {
  const auto cut = clock.now();
  held.get(0)->close_link();
  // Real-time waits for what the clock brings: a starved machine moves the driven clock more
  // slowly, and the time that matters is measured on the clock.
  EXPECT_TRUE(member.await_status(reconnecting, 60s));
  EXPECT_TRUE(member.await_status(
      [](auto& s) { return s && s->runtime.ended && s->runtime.error == kCouldNotReconnectText; },
      180s));
  return clock.now() - cut;
}

TEST_F(CrewRuntimeSession, AMemberGivesUpWhenTheSessionCannotBeFetched) {
  HeldPair pair(airline);
  auto [clock, held, host, member] = pair.parts();
  auto id = link_up(host, member);
  ASSERT_TRUE(id);

  // Every fetch of the session fails: the waits run out (1 + 2 + 4 + 6 x 8 = 55 s, and the
  // next 8 s would pass the minute) and the member leaves.
  for (int i = 0; i < 20; ++i) crew->routes().session.enqueue(Reply::json(503, "{}"));
  crew->routes().session.reset_calls();
  const auto given_up = cut_and_give_up(clock, held, member);
  EXPECT_GE(given_up, 55s);
  EXPECT_LT(given_up, 63s);  // not after a tenth wait
  EXPECT_EQ(crew->routes().session.calls(), 9u);
  EXPECT_TRUE(member.manager().crew_status_snapshot()->runtime.ended);
  EXPECT_EQ(member.manager().crew_action(CrewAction{}), "No crew session.");
  // It said goodbye: the server no longer lists it.
  EXPECT_EQ(crew->host_view(*id)->at("members").size(), 1u);
}

TEST_F(CrewRuntimeSession, AMemberGivesUpAMinuteAfterLosingAHostThatNoLongerAnswers) {
  HeldPair pair(airline);
  auto [clock, held, host, member] = pair.parts();
  auto id = link_up(host, member);
  ASSERT_TRUE(id);

  // The host hears no more signals, so no offer is answered: each attempt waits 15 s for the
  // host link. Attempts after 1, 18 and 37 s; at 60 s since the loss the member leaves.
  for (int i = 0; i < 2000; ++i) crew->routes().signals_get.enqueue(Reply::json(503, "{}"));
  const auto given_up = cut_and_give_up(clock, held, member);
  EXPECT_GE(given_up, 60s);
  EXPECT_LT(given_up, 68s);  // not after a fourth 15-s wait for the host link
  EXPECT_EQ(crew->signals_posted(*id, "offer"), 4u);  // the first and three more
  EXPECT_EQ(crew->host_view(*id)->at("members").size(), 1u);
  crew->routes().signals_get.clear_queue();
}

// The host hears no signals while the member's attempts fail; then it hears them all at
// once: three offers, each with its candidates, the first two given up with a "bye". Only
// the newest is answered, and the member's current attempt opens its link (an answer to an
// older offer would reach that link first and keep it from ever opening).
TEST_F(CrewRuntimeSession, AHostHearingSeveralOffersAtOnceAnswersTheNewest) {
  HeldPair pair(airline);
  auto [clock, held, host, member] = pair.parts();
  auto id = link_up(host, member);
  ASSERT_TRUE(id);

  for (int i = 0; i < 2000; ++i) crew->routes().signals_get.enqueue(Reply::json(503, "{}"));
  held.get(0)->close_link();
  ASSERT_TRUE(member.await_status(reconnecting, 10s));
  // The third attempt has offered (the first offer made the link at the start).
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (crew->signals_posted(*id, "offer") < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(crew->signals_posted(*id, "offer"), 4u);
  crew->routes().signals_get.clear_queue();
  ASSERT_TRUE(
      member.await_status([](auto& s) { return s && !s->reconnecting && links_open(s, 1); }, 20s));
  EXPECT_EQ(crew->signals_posted(*id, "offer"), 4u) << "the third attempt opened the link";
  EXPECT_EQ(crew->signals_posted(*id, "answer"), 2u);
  EXPECT_EQ(crew->signals_posted(*id, "bye"), 2u) << "one for each failed attempt";
  EXPECT_TRUE(host.await_status([](auto& s) { return links_open(s, 1); }, 20s));
}

// A session that the server ends while its links are open: the final status of each
// station lists no links, as every link closes with the session.
TEST_F(CrewRuntimeSession, AnEndedSessionListsNoLinks) {
  struct Case {
    const char* error;
    std::function<void(standin::StandinCrew&, const std::string&)> end;
  };
  const Case cases[] = {
      {"The crew session is no longer open.",
       [](standin::StandinCrew& crew, const std::string&) {
         for (int i = 0; i < 100; ++i) crew.routes().signals_get.enqueue(Reply::json(404, "{}"));
       }},
      {"The host ended the crew session.",
       [](standin::StandinCrew& crew, const std::string& id) { crew.end_session(id); }},
  };
  for (const Case& c : cases) {
    Station host(airline, "ann");
    Station member(airline, "bob");
    auto id = link_up(host, member);
    ASSERT_TRUE(id) << c.error;
    c.end(*crew, *id);
    for (Station* station : {&host, &member}) {
      const auto ended = [&c](const std::optional<CrewStatus>& s) {
        return s && s->runtime.ended && s->runtime.error == c.error;
      };
      ASSERT_TRUE(station->await_status(ended, 10s)) << c.error;
      const auto last = station->statuses().back();
      EXPECT_TRUE(last->runtime.links.empty()) << c.error << ": " << last->runtime.links.size();
    }
    crew->routes().signals_get.clear_queue();
  }
}

}  // namespace
}  // namespace tarnel
