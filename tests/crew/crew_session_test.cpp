// Crew sessions between stations in one process, each a crew manager signed in to the
// stand-in airline as its own pilot, with real links on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "base/clock_manual.h"
#include "clock_driver.h"
#include "crew/manager/crew_endpoints.h"
#include "crew/manager/signal_post.h"
#include "crew_station.h"
#include "link_harness.h"
#include "turn_server.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using test::links_open;
using test::Station;
using test::StationOptions;

class CrewSession : public ::testing::Test {
 protected:
  void SetUp() override {
    crew = std::make_unique<standin::StandinCrew>(airline);
    crew->add_pilot("ann", "Ann Host", 1001);
    crew->add_pilot("bob", "Bob Copilot", 1002);
    crew->add_pilot("cid", "Cid Observer", 1003);
    airline.start();
  }

  // The requests to a session endpoint ending in `tail`, in arrival order.
  std::vector<standin::Request> requests_to(const std::string& tail) {
    std::vector<standin::Request> out;
    for (auto& r : airline.server().requests()) {
      if (r.path.size() >= tail.size() &&
          r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0)
        out.push_back(r);
    }
    return out;
  }

  standin::StandinAirline airline;
  std::unique_ptr<standin::StandinCrew> crew;
};

bool ended_with(const std::optional<CrewStatus>& s, const char* error) {
  return s && s->runtime.ended && s->runtime.error == error;
}

TEST_F(CrewSession, TwoStationsLinkOverLoopbackAndTheHostEndsIt) {
  Station host(airline, "ann");
  Station member(airline, "bob");
  auto created = host.create({1002});
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created->session.me.seat, CrewSeat::Host);
  EXPECT_TRUE(created->runtime.links.empty());  // a host opens no link itself

  const auto join_started = std::chrono::steady_clock::now();
  auto joined = member.join("  " + created->session.code + "\n");
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(joined->session.me.seat, CrewSeat::Copilot);
  ASSERT_TRUE(member.await_status([](auto& s) { return links_open(s, 1); }));
  ASSERT_TRUE(host.await_status([](auto& s) { return links_open(s, 1); }));
  const auto up = std::chrono::steady_clock::now() - join_started;
  std::printf(
      "[ figure ] crew_join to both links open, loopback: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(up).count()));

  // The links stay up past the 5 s a silent link is given, with a measured round trip.
  std::this_thread::sleep_for(6s);
  for (Station* s : {&host, &member}) {
    auto now = s->manager().crew_status_snapshot();
    EXPECT_TRUE(links_open(now, 1));
    EXPECT_TRUE(now && !now->runtime.links.empty() && now->runtime.links[0].rtt_ms);
  }

  // The host's view names both pilots with their seats, and the holder of the controls.
  auto seen = crew->host_view(created->session.id);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["members"].size(), 2u);
  EXPECT_EQ((*seen)["members"][1]["seat"], "COPILOT");
  EXPECT_EQ((*seen)["authorityPeer"], 0);
  // Every signal: the offer and the answer, each before its side's candidates.
  EXPECT_EQ(crew->signals_posted(created->session.id, "offer"), 1u);
  EXPECT_EQ(crew->signals_posted(created->session.id, "answer"), 1u);

  // The host leaves: the server ends the session and the member sees it end.
  EXPECT_EQ(host.leave(), std::nullopt);
  EXPECT_TRUE(host.await_status([](auto& s) { return !s.has_value(); }));
  ASSERT_TRUE(member.await_status(
      [](auto& s) { return ended_with(s, "The host ended the crew session."); }));
  EXPECT_TRUE(member.manager().crew_status_snapshot()->runtime.ended);
  EXPECT_EQ(member.manager().crew_action(CrewAction{}), "No crew session.");
}

TEST_F(CrewSession, ThreeStationsAndAMemberLeaving) {
  Station host(airline, "ann");
  Station copilot(airline, "bob");
  Station observer(airline, "cid");
  auto created = host.create();
  ASSERT_TRUE(created.ok()) << created.error();
  ASSERT_TRUE(copilot.join(created->session.code).ok());
  auto third = observer.join(created->session.code);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(third->session.me.seat, CrewSeat::Observer);
  ASSERT_TRUE(host.await_status([](auto& s) { return links_open(s, 2); }));
  ASSERT_TRUE(observer.await_status([](auto& s) { return links_open(s, 1); }));

  // The observer leaves: its bye reaches the host, which drops the link.
  EXPECT_EQ(observer.leave(), std::nullopt);
  ASSERT_TRUE(host.await_status(
      [](auto& s) { return s && s->runtime.links.size() == 1 && s->runtime.links[0].peer == 1; }));
  EXPECT_EQ(crew->host_view(created->session.id)->at("members").size(), 2u);
}

TEST_F(CrewSession, LinksThroughTheRelayAreReportedOnce) {
  test::TurnServer turn;
  ASSERT_TRUE(turn.start()) << turn.failure();
  // Servers that answer nothing come first: the link gets through on the last one, so every
  // server of the list is in use.
  json::Value ice = json::Value::object();
  ice["iceServers"] = json::Value::array(
      {json::parse(R"({"urls":["stun:127.0.0.1:9"]})"),
       json::parse(
           R"({"urls":["turn:127.0.0.1:9?transport=udp"],"username":"u","credential":"c"})"),
       turn.ice_server().to_json()});
  ice["ttlSecs"] = 3600;
  crew->set_ice_servers(json::dump(ice));
  StationOptions relayed;
  relayed.link_options.relay_only = true;
  Station host(airline, "ann", relayed);
  Station member(airline, "bob", relayed);
  auto created = host.create();
  ASSERT_TRUE(created.ok()) << created.error();
  const auto join_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(member.join(created->session.code).ok());
  ASSERT_TRUE(member.await_status([](auto& s) { return links_open(s, 1); }, 30s));
  ASSERT_TRUE(host.await_status([](auto& s) { return links_open(s, 1); }, 30s));
  const auto up = std::chrono::steady_clock::now() - join_started;
  std::printf(
      "[ figure ] crew_join to both links open, TURN relay: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(up).count()));
  ASSERT_TRUE(host.await_status(
      [](auto& s) {
        return s && !s->runtime.links.empty() && s->runtime.links[0].kind == LinkKind::Relayed;
      },
      10s));
  for (int i = 0; i < 50 && !crew->relayed_reported(created->session.id); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(crew->relayed_reported(created->session.id));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(requests_to("/link").size(), 2u);  // once per station, not once per status
}

TEST_F(CrewSession, SessionIdsWithPathCharactersStayOneSegment) {
  crew->set_id_prefix("cs/1 ?x=");
  Station host(airline, "ann");
  Station member(airline, "bob");
  auto created = host.create();
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created->session.id, "cs/1 ?x=1");
  ASSERT_TRUE(member.join(created->session.code).ok());
  ASSERT_TRUE(host.await_status([](auto& s) { return links_open(s, 1); }));
  auto polls = requests_to("/signals");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls.back().path, "/api/acars/v1/crew/sessions/cs%2F1+%3Fx%3D1/signals");
}

TEST_F(CrewSession, AnUnknownSignalKindIsPassedOverAndTheEndIsSeen) {
  Station host(airline, "ann");
  auto created = host.create();
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created->session.id;
  crew->inject_signal(id, 1, 0, "ping", "{}");
  // The poll after the unknown signal asks for what follows it.
  bool moved = false;
  for (int i = 0; i < 40 && !moved; ++i) {
    std::this_thread::sleep_for(100ms);
    for (auto& r : requests_to("/signals")) moved = moved || r.query_value("after") == "1";
  }
  EXPECT_TRUE(moved);
  crew->end_session(id);
  EXPECT_TRUE(host.await_status(
      [](auto& s) { return ended_with(s, "The host ended the crew session."); }, 5s));
}

TEST_F(CrewSession, APollAnswered404EndsTheSession) {
  Station host(airline, "ann");
  ASSERT_TRUE(host.create().ok());
  crew->routes().signals_get.fail_once(Reply::json(404, R"({"error":"gone"})"));
  EXPECT_TRUE(host.await_status(
      [](auto& s) { return ended_with(s, "The crew session is no longer open."); }, 5s));
  // A leave with no session left tells the page there is none.
  EXPECT_EQ(host.leave(), std::nullopt);
  EXPECT_FALSE(host.manager().crew_status_snapshot());
}

TEST_F(CrewSession, OverlappingCreatesLeaveOneSessionAndOneLoop) {
  Station host(airline, "ann");
  std::promise<Result<CrewStatus, std::string>> first_done, second_done;
  host.create_async([&](Result<CrewStatus, std::string> r) { first_done.set_value(std::move(r)); });
  host.create_async(
      [&](Result<CrewStatus, std::string> r) { second_done.set_value(std::move(r)); });
  auto first = first_done.get_future().get();
  auto second = second_done.get_future().get();
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_NE(first->session.id, second->session.id);
  // One ran after the other: the earlier session was left on the server before the later
  // one was made, and only the later one is held and polled.
  const std::string current = host.manager().crew_status_snapshot()->session.id;
  const std::string earlier = current == first->session.id ? second->session.id : first->session.id;
  EXPECT_EQ(crew->host_view(earlier)->at("state"), "ENDED");
  std::this_thread::sleep_for(1500ms);
  auto polls_of = [&](const std::string& id) {
    return requests_to("/crew/sessions/" + id + "/signals").size();
  };
  const auto earlier_polls = polls_of(earlier);
  const auto current_polls = polls_of(current);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(polls_of(earlier), earlier_polls);
  EXPECT_GT(polls_of(current), current_polls);
}

TEST_F(CrewSession, LeavingPostsTheByesTogetherUnderOneDeadline) {
  // The host's clock runs on its own until the leave; then it stands still, so only the test
  // moving it past the deadline can end a leave the server never answers.
  auto clock = std::make_shared<ManualClock>();
  auto driver = std::make_unique<test::ClockDriver>(clock);
  StationOptions quick;
  quick.bye_deadline = 1s;
  quick.clock = clock;
  Station host(airline, "ann", quick);
  Station copilot(airline, "bob");
  Station observer(airline, "cid");
  auto created = host.create();
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(copilot.join(created->session.code).ok());
  ASSERT_TRUE(observer.join(created->session.code).ok());
  ASSERT_TRUE(host.await_status([](auto& s) { return links_open(s, 2); }));
  driver.reset();
  // The server stops answering signal posts.
  for (int i = 0; i < 2; ++i) crew->routes().signals_post.enqueue(Reply::never_answer());
  auto byes = [&] {
    std::size_t n = 0;
    for (const auto& r : requests_to("/signals"))
      if (r.method == "POST" && r.body.find("\"bye\"") != std::string::npos) ++n;
    return n;
  };
  auto left = std::async(std::launch::async, [&] { return host.leave(); });
  // However the test ends, the leave can end before `left` waits for it: the clock goes far
  // past the deadline, and no post waits for an answer that never comes.
  struct Release {
    std::future<std::optional<std::string>>& left;
    ManualClock& clock;
    standin::Route& posts;
    ~Release() {
      posts.clear_queue();
      if (left.valid() && left.wait_for(0s) != std::future_status::ready) clock.advance(1h);
    }
  } release{left, *clock, crew->routes().signals_post};
  // Both byes go out at once, without waiting for each other's answer.
  const auto sync_limit = std::chrono::steady_clock::now() + 30s;
  while (byes() < 2 && std::chrono::steady_clock::now() < sync_limit) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(byes(), 2u);
  // Until the host's clock reaches the deadline the leave goes on, however long it takes in
  // real time: a deadline timed on the real clock would have ended it well within this wait.
  clock->advance(999ms);
  EXPECT_EQ(left.wait_for(3s), std::future_status::timeout) << "left before the deadline";
  clock->advance(1ms);
  EXPECT_EQ(left.wait_for(60s), std::future_status::ready) << "still leaving after the deadline";
  if (left.wait_for(0s) != std::future_status::ready) return;
  EXPECT_EQ(left.get(), std::nullopt);
  EXPECT_EQ(crew->host_view(created->session.id)->at("state"), "ENDED");
}

TEST_F(CrewSession, AStatusBuiltBeforeALeaveIsNotShownAfterIt) {
  Station host(airline, "ann");
  ASSERT_TRUE(host.create().ok());
  auto stale = host.manager().crew_status_snapshot();
  ASSERT_TRUE(stale);
  ASSERT_EQ(host.leave(), std::nullopt);
  host.manager().notify_session_listeners(stale, stale->sequence);
  EXPECT_FALSE(host.manager().crew_status_snapshot());
  EXPECT_FALSE(host.statuses().back());
}

TEST_F(CrewSession, ASignalPostIsTriedThreeTimesOnlyWhenWorthIt) {
  SignalPoster poster{test::signed_in_client(airline, "ann"), &test::link_runtime().blocking_pool(),
                      std::make_shared<SystemClock>()};
  struct Case {
    std::vector<int> statuses;
    std::size_t calls;
    std::chrono::milliseconds at_least;
  };
  const Case cases[] = {
      {{503, 503, 503}, 3, 1400ms},  // the wait after the third failure runs too
      {{503, 200}, 2, 500ms},
      {{400}, 1, 0ms},
      {{404}, 1, 0ms},
  };
  for (const Case& c : cases) {
    auto& route = crew->routes().signals_post;
    route.reset_calls();
    for (int status : c.statuses) route.enqueue(Reply::json(status, "{}"));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        test::run_scenario(test::link_runtime(), post_signal(poster, "s", 0, SignalKind::Bye, "")));
    EXPECT_EQ(route.calls(), c.calls) << c.statuses.size();
    EXPECT_GE(std::chrono::steady_clock::now() - started, c.at_least);
    route.clear_queue();
  }
}

TEST_F(CrewSession, TheHostPutsTheHolderBackWhenTheServerDiffers) {
  Station host(airline, "ann");
  auto created = host.create();
  ASSERT_TRUE(created.ok());
  const std::string id = created->session.id;
  // The server's view names member 5 as the holder; the host's engine holds the controls.
  auto other = test::signed_in_client(airline, "ann");
  ASSERT_TRUE(send_transfer(*other, id, 5).ok());
  bool back = false;
  for (int i = 0; i < 40 && !back; ++i) {
    std::this_thread::sleep_for(100ms);
    back = crew->host_view(id)->at("authorityPeer") == 0 && requests_to("/transfer").size() == 2;
  }
  EXPECT_TRUE(back);
  EXPECT_EQ(requests_to("/transfer").back().body, R"({"to":0})");
  // Once they agree, a pass posts nothing but the poll.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(requests_to("/transfer").size(), 2u);
  EXPECT_TRUE(requests_to("/seat").empty());
}

TEST_F(CrewSession, TheHostLinksTheFlightReportOncePerId) {
  Station host(airline, "ann");
  Station member(airline, "bob");
  auto created = host.create();
  ASSERT_TRUE(created.ok());
  const std::string id = created->session.id;
  ASSERT_TRUE(member.join(created->session.code).ok());
  auto posts = [&] { return requests_to("/pirep").size(); };

  member.manager().attach_crew_pirep("P-member");  // not the host: nothing
  host.manager().attach_crew_pirep(std::nullopt);  // no flight: nothing
  host.manager().attach_crew_pirep("P-1");
  ASSERT_TRUE(host.await_status([](auto& s) { return s && s->session.pirep_id == "P-1"; }, 5s));
  EXPECT_EQ(crew->host_view(id)->at("pirepId"), "P-1");
  host.manager().attach_crew_pirep("P-1");  // already linked
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(posts(), 1u);

  // A refused id is not tried again; another one is.
  crew->routes().pirep.fail_once(Reply::json(409, R"({"error":"no"})"));
  host.manager().attach_crew_pirep("P-2");
  for (int i = 0; i < 30 && posts() < 2; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(200ms);
  host.manager().attach_crew_pirep("P-2");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(posts(), 2u);
  host.manager().attach_crew_pirep("P-3");
  ASSERT_TRUE(host.await_status([](auto& s) { return s && s->session.pirep_id == "P-3"; }, 5s));
  EXPECT_EQ(posts(), 3u);
}

TEST_F(CrewSession, ActionsQueueWithoutWaiting) {
  // A runtime that never reads its queue: the 257th action finds no room.
  auto held = std::make_shared<std::vector<RuntimeStart>>();
  auto mutex = std::make_shared<std::mutex>();
  StationOptions stuck;
  stuck.launch_runtime = [held, mutex](RuntimeStart start) -> Result<void, std::string> {
    std::lock_guard lock(*mutex);
    held->push_back(std::move(start));
    return {};
  };
  Station host(airline, "ann", stuck);
  EXPECT_EQ(host.manager().crew_action(CrewAction{}), "No crew session.");
  ASSERT_TRUE(host.create().ok());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(host.manager().crew_action(CrewAction{}), std::nullopt);
  EXPECT_EQ(host.manager().crew_action(CrewAction{}), "The crew session is busy; try again.");
  // A runtime that has ended: busy as well.
  {
    std::lock_guard lock(*mutex);
    held->clear();
  }
  EXPECT_EQ(host.manager().crew_action(CrewAction{}), "The crew session is busy; try again.");
}

TEST_F(CrewSession, JoinFailuresLeaveNoSession) {
  Station member(airline, "bob");
  auto joined = member.join("NOPE00");
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(), "No crew session with that code.");
  EXPECT_FALSE(member.manager().crew_status_snapshot());
  // The ICE request of the member fails: the joined session is left again on the server.
  Station host(airline, "ann");
  auto created = host.create();
  ASSERT_TRUE(created.ok());
  crew->routes().ice.fail_once(Reply::json(503, "{}"));
  auto second = member.join(created->session.code);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Tarnel Airlines is having trouble right now. Try again shortly.");
  EXPECT_EQ(crew->host_view(created->session.id)->at("members").size(), 1u);
  EXPECT_EQ(requests_to("/leave").size(), 1u);
}

}  // namespace
}  // namespace tarnel
