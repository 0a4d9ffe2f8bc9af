// Crew sessions end to end: each station is a console process (the program's start-up
// without a window) with a Secret Service of its own, signed in to the stand-in airline as
// its own pilot; links on 127.0.0.1, directly or through a coturn relay.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "console_crew_test.h"
#include "console_station.h"
#include "moved_clocks.h"
#include "turn_server.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::console_links_open;
using test::ConsoleStation;

// Every link open and of `kind` ("direct" or "relayed"), as the link's own probe found it.
bool links_open_as(const json::Value& status, std::size_t count, const std::string& kind) {
  if (!console_links_open(status, count)) return false;
  for (const json::Value& l : status["runtime"]["links"]) {
    if (l["kind"] != kind) return false;
  }
  return true;
}

// A third pilot for the observer.
class CrewConsole : public test::ConsoleCrewTest {
 protected:
  void SetUp() override {
    ConsoleCrewTest::SetUp();
    crew->add_pilot("cid", "Cid Observer", 1003);
  }
};

void two_stations(standin::StandinAirline& airline, standin::StandinCrew& crew, bool relay_only,
                  const char* figure) {
  ConsoleStation host(airline, "ann", {.relay_only = relay_only, .manual_clock = true});
  ConsoleStation member(airline, "bob", {.relay_only = relay_only, .manual_clock = true});
  test::MovedClocks clocks({&host, &member});
  json::Value create_args = json::Value::object();
  create_args["invitePilotNumbers"] = json::Value::array({1002});
  auto created = host.call("crew_create", create_args);
  ASSERT_TRUE(created && (*created)["ok"] == true) << (created ? json::dump(*created) : "none");
  const std::string code = (*created)["value"]["session"]["code"];
  const std::string id = (*created)["value"]["session"]["id"];

  auto invites = member.call("crew_invites");
  ASSERT_TRUE(invites && (*invites)["ok"] == true);
  ASSERT_EQ((*invites)["value"]["invites"].size(), 1u);
  EXPECT_EQ((*invites)["value"]["invites"][0]["code"], code);

  const std::int64_t started_ms = clocks.now_ms();
  json::Value join_args = json::Value::object();
  join_args["code"] = code;
  auto joined = member.call("crew_join", join_args);
  ASSERT_TRUE(joined && (*joined)["ok"] == true) << (joined ? json::dump(*joined) : "none");
  EXPECT_EQ((*joined)["value"]["session"]["me"]["seat"], "COPILOT");
  ASSERT_TRUE(clocks.links_open({1, 1}));
  // On the stations' clock, which stands while a call is answered: the time the program's
  // own waits (polls, the link's deadline) gave the links to open.
  std::printf("[ figure ] %s: %lld ms of the stations' clock\n", figure,
              static_cast<long long>(clocks.now_ms() - started_ms));
  // Both stations are on 127.0.0.1, where a direct link would open just as well: only the
  // kind the link settled on shows whether the relay carried it.
  const std::string kind = relay_only ? "relayed" : "direct";
  EXPECT_TRUE(
      clocks.await_session(member, [&](const json::Value& s) { return links_open_as(s, 1, kind); }))
      << "the member's link is not " << kind;
  EXPECT_TRUE(
      clocks.await_session(host, [&](const json::Value& s) { return links_open_as(s, 1, kind); }))
      << "the host's link is not " << kind;

  auto status = host.call("crew_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["value"]["session"]["members"].size(), 2u);
  auto seen = crew.host_view(id);
  EXPECT_EQ((*seen)["members"][1]["seat"], "COPILOT");
  EXPECT_EQ((*seen)["authorityPeer"], 0);

  // The host ends the session; the member sees it end.
  auto left = host.call("crew_leave");
  ASSERT_TRUE(left && (*left)["ok"] == true);
  EXPECT_TRUE(clocks.await_session(member, [](const json::Value& s) {
    return s.is_object() && s["runtime"]["ended"] == true &&
           s["runtime"]["error"] == "The host ended the crew session.";
  }));
}

TEST_F(CrewConsole, TwoStationsOverLoopback) {
  two_stations(airline, *crew, false, "consoles, crew_join to both links open, loopback");
}

TEST_F(CrewConsole, TwoStationsThroughTheRelay) {
  test::TurnServer turn;
  ASSERT_TRUE(turn.start()) << turn.failure();
  json::Value ice = json::Value::object();
  ice["iceServers"] = json::Value::array({turn.ice_server().to_json()});
  ice["ttlSecs"] = 3600;
  crew->set_ice_servers(json::dump(ice));
  two_stations(airline, *crew, true, "consoles, crew_join to both links open, TURN relay");
}

TEST_F(CrewConsole, ThreeStationsJoinAndLeave) {
  ConsoleStation host(airline, "ann", {.manual_clock = true});
  ConsoleStation copilot(airline, "bob", {.manual_clock = true});
  ConsoleStation observer(airline, "cid", {.manual_clock = true});
  test::MovedClocks clocks({&host, &copilot, &observer});
  auto created = host.call("crew_create");
  ASSERT_TRUE(created && (*created)["ok"] == true) << (created ? json::dump(*created) : "none");
  json::Value join_args = json::Value::object();
  join_args["code"] = (*created)["value"]["session"]["code"];
  ASSERT_EQ((*copilot.call("crew_join", join_args))["ok"], true);
  auto third = observer.call("crew_join", join_args);
  ASSERT_TRUE(third && (*third)["ok"] == true);
  EXPECT_EQ((*third)["value"]["session"]["me"]["seat"], "OBSERVER");
  ASSERT_TRUE(clocks.links_open({2, 1, 1}));

  auto left = observer.call("crew_leave");
  ASSERT_TRUE(left && (*left)["ok"] == true);
  EXPECT_TRUE(clocks.await_session(observer, [](const json::Value& s) { return s.is_null(); }));
  EXPECT_TRUE(
      clocks.await_session(host, [](const json::Value& s) { return console_links_open(s, 1); }));
  const std::string id = (*created)["value"]["session"]["id"];
  EXPECT_EQ(crew->host_view(id)->at("members").size(), 2u);

  ASSERT_EQ((*host.call("crew_leave"))["ok"], true);
  EXPECT_TRUE(clocks.await_session(copilot, [](const json::Value& s) {
    return s.is_object() && s["runtime"]["error"] == "The host ended the crew session.";
  }));
}

json::Value action(const char* kind, std::optional<int> to = std::nullopt) {
  json::Value a = json::Value::object();
  a["kind"] = kind;
  if (to) a["to"] = *to;
  json::Value args = json::Value::object();
  args["action"] = std::move(a);
  return args;
}

bool holder_is(const json::Value& status, int holder) {
  if (!status.is_object()) return false;
  const json::Value& session = status["runtime"]["engine"]["session"];
  return session["authority"] == holder && session["pending_offer"].is_null();
}

TEST_F(CrewConsole, ThreeStationsPassTheControls) {
  ConsoleStation host(airline, "ann", {.manual_clock = true});
  ConsoleStation copilot(airline, "bob", {.manual_clock = true});
  ConsoleStation observer(airline, "cid", {.manual_clock = true});
  test::MovedClocks clocks({&host, &copilot, &observer});
  auto created = host.call("crew_create");
  ASSERT_TRUE(created && (*created)["ok"] == true) << (created ? json::dump(*created) : "none");
  json::Value join_args = json::Value::object();
  join_args["code"] = (*created)["value"]["session"]["code"];
  ASSERT_EQ((*copilot.call("crew_join", join_args))["ok"], true);
  ASSERT_EQ((*observer.call("crew_join", join_args))["ok"], true);
  ASSERT_TRUE(clocks.links_open({2, 1, 1}));
  // The runtimes ping: every member measures its round trip to the host.
  for (ConsoleStation* member : {&copilot, &observer}) {
    EXPECT_TRUE(clocks.await_session(*member, [](const json::Value& s) {
      return console_links_open(s, 1) && s["runtime"]["links"][0]["rttMs"].is_number();
    }));
  }

  // Host -> copilot (1) -> host; then the host makes member 2 its copilot (only a copilot
  // may hold the controls) and hands them to it. Every station sees each new holder.
  auto pass = [&](ConsoleStation& from, ConsoleStation& to, int to_id) {
    auto offered = from.call("crew_action", action("offerControl", to_id));
    ASSERT_TRUE(offered && (*offered)["ok"] == true) << json::dump(*offered);
    ASSERT_TRUE(clocks.await_session(
        to,
        [to_id](const json::Value& s) {
          return s.is_object() && s["runtime"]["engine"]["session"]["pending_offer"] == to_id;
        }))
        << "offer to " << to_id;
    auto accepted = to.call("crew_action", action("acceptControl"));
    ASSERT_TRUE(accepted && (*accepted)["ok"] == true) << json::dump(*accepted);
    for (ConsoleStation* s : {&host, &copilot, &observer}) {
      EXPECT_TRUE(
          clocks.await_session(*s, [to_id](const json::Value& st) { return holder_is(st, to_id); }))
          << "holder " << to_id;
    }
  };
  pass(host, copilot, 1);
  pass(copilot, host, 0);
  json::Value seat = action("setSeat");
  seat["action"]["who"] = 2;
  seat["action"]["seat"] = "COPILOT";
  auto seated = host.call("crew_action", seat);
  ASSERT_TRUE(seated && (*seated)["ok"] == true) << json::dump(*seated);
  pass(host, observer, 2);

  // The host reports the holder to the server.
  const std::string id = (*created)["value"]["session"]["id"];
  EXPECT_TRUE(
      clocks.move_within(15s, [&] { return crew->host_view(id)->at("authorityPeer") == 2; }));
}

// The host's link is cut: the host console is frozen (SIGSTOP), so nothing of it reaches the
// member any more, as when its network drops. The member notices the silence, reconnects
// with growing waits, and opens its link again once the host is back (SIGCONT). Then the host
// is gone for good (SIGKILL): the member gives up when its time is used up, and leaves.
//
// The member runs on a clock the test moves. While it reconnects, its clock stands still
// except when the test moves it to the end of one of its waits: first to a millisecond short
// of it, where the wait must not be over yet, then onto it, where the member's next request
// must come however long the machine takes. So every wait (1, 2 and 4 s before the attempts,
// 15 s for each attempt's new link, 60 s in all) is held to the member's clock exactly, as is
// the silence that counts as a lost link (5 s), while the network keeps real time.
//
// A frozen console cannot take the steps of a moved clock, so the host's clock runs on its
// own, at half the real pace, and goes on while the host is frozen as real time would. The
// member's runs at the same pace until the link is lost. So each side's link has its 15 s,
// 30 s of real time, to open on a loaded machine, and the two stations still agree on the
// pings and the silence between them.
TEST_F(CrewConsole, MemberReconnectsToAFrozenHostAndGivesUpOnAGoneOne) {
  ConsoleStation host(airline, "ann", {.time_scale = 0.5});
  ConsoleStation member(airline, "bob", {.manual_clock = true});
  member.run_clock(0.5);
  json::Value create_args = json::Value::object();
  create_args["invitePilotNumbers"] = json::Value::array({1002});
  auto created = host.call("crew_create", create_args);
  ASSERT_TRUE(created && (*created)["ok"] == true) << (created ? json::dump(*created) : "none");
  const std::string id = (*created)["value"]["session"]["id"];
  json::Value join_args = json::Value::object();
  join_args["code"] = (*created)["value"]["session"]["code"];
  ASSERT_EQ((*member.call("crew_join", join_args))["ok"], true);
  // Liveness only: the links' own deadlines judge how long they take.
  ASSERT_TRUE(
      host.await_session([](const json::Value& s) { return console_links_open(s, 1); }, 60s));
  ASSERT_TRUE(member.await_session(
      [](const json::Value& s) {
        return console_links_open(s, 1) && s["runtime"]["links"][0]["rttMs"].is_number();
      },
      60s));

  // What the member asks of the server after `since`: its fetches of the session (one per
  // reconnection attempt), its offers to the host, the byes that give up the offer of a
  // failed attempt, and its leave.
  const std::string session_path = "/api/acars/v1/crew/sessions/" + id;
  auto requests_since = [&](Clock::time_point since, const char* method, const std::string& path,
                            const char* signal_kind) {
    std::vector<Clock::time_point> at;
    for (const standin::Request& r : airline.server().requests()) {
      if (r.method != method || r.path != path || r.received_at < since ||
          airline.pilot_of(r) != "bob") {
        continue;
      }
      if (signal_kind) {
        auto body = json::try_parse(r.body);
        if (!body || !body->is_object() || (*body)["kind"] != signal_kind) continue;
      }
      at.push_back(r.received_at);
    }
    return at;
  };
  auto fetches_since = [&](Clock::time_point since) {
    return requests_since(since, "GET", session_path, nullptr);
  };
  auto signals_since = [&](Clock::time_point since, const char* kind) {
    return requests_since(since, "POST", session_path + "/signals", kind);
  };
  // Waits (a liveness bound) until `seen` holds at least `count` requests; what it holds then.
  auto await_requests = [](const std::function<std::vector<Clock::time_point>()>& seen,
                           std::size_t count) {
    const auto limit = Clock::now() + 30s;
    std::vector<Clock::time_point> at;
    while ((at = seen()).size() < count && Clock::now() < limit) {
      std::this_thread::sleep_for(20ms);
    }
    return at;
  };
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  auto reconnecting = [](const json::Value& s) {
    return s.is_object() && s["reconnecting"] == true &&
           s["runtime"]["error"] == "Lost the connection to the host. Trying to reconnect.";
  };

  // The member's link falls silent once the host sends nothing more: silence counts on the
  // member's clock, as its pings do. Moves the clock through the five seconds in steps of
  // 100 ms, each left a real second for the link to look, until the member shows that it
  // reconnects; the clock in ms since the member's start where it noticed, where the
  // reconnection's first wait begins.
  auto notice_the_loss = [&]() -> std::optional<std::int64_t> {
    member.hold_clock();
    auto reading = member.move_clock(4500ms);
    for (int i = 0; reading && i < 100; ++i) {
      reading = member.move_clock(100ms);
      if (reading && member.await_session(reconnecting, 1s)) return reading->now_ms;
    }
    return std::nullopt;
  };
  // Whether the member has gone to sleep until `due` on its clock (a liveness bound).
  auto sleeps_until = [&](std::int64_t due) {
    const auto limit = Clock::now() + 30s;
    for (;;) {
      auto reading = member.move_clock(0ms);
      if (!reading) return false;
      if (reading->has_sleeper_at(due)) return true;
      if (Clock::now() > limit) return false;
      std::this_thread::sleep_for(20ms);
    }
  };
  // Moves the member's clock from `now` to `due`, stopping a millisecond short of it for long
  // enough that what a wait ended too early would send shows. The real moment before the last
  // millisecond: what the wait ends with reaches the server after it.
  auto move_to = [&](std::int64_t now, std::int64_t due) {
    EXPECT_TRUE(member.move_clock(std::chrono::milliseconds(due - 1 - now)));
    std::this_thread::sleep_for(300ms);
    const auto before = Clock::now();
    EXPECT_TRUE(member.move_clock(1ms));
    return before;
  };

  // Attempt `n` since the loss at `since`, the host frozen or gone, its wait begun at `from` on
  // the member's clock: after `wait` ms the member fetches the session and offers a new link,
  // waits 15 s for it, and gives the offer up. When the attempt ended on the member's clock.
  // As the clock moves on only once the requests before have come, they come in this order:
  // fetch, offer, bye, the next attempt's fetch.
  const std::int64_t kLinkLimit = 15000;
  auto failed_attempt = [&](Clock::time_point since, std::size_t n, std::int64_t from,
                            std::int64_t wait) -> std::optional<std::int64_t> {
    const std::int64_t due = from + wait;
    if (!sleeps_until(due)) {
      ADD_FAILURE() << "attempt " << n << ": the member does not wait " << wait << " ms";
      return std::nullopt;
    }
    const auto waited = move_to(from, due);
    const auto fetches = await_requests([&] { return fetches_since(since); }, n + 1);
    const auto offers = await_requests([&] { return signals_since(since, "offer"); }, n + 1);
    if (fetches.size() != n + 1 || offers.size() != n + 1) {
      ADD_FAILURE() << "attempt " << n << ": " << fetches.size() << " fetches, " << offers.size()
                    << " offers";
      return std::nullopt;
    }
    EXPECT_TRUE(fetches[n] > waited) << "attempt " << n << " did not wait " << wait << " ms";
    EXPECT_TRUE(fetches[n] < offers[n]) << "attempt " << n << " offered before it fetched";
    if (!sleeps_until(due + kLinkLimit)) {
      ADD_FAILURE() << "attempt " << n << ": the member does not give its link 15 s";
      return std::nullopt;
    }
    const auto linked = move_to(due, due + kLinkLimit);
    const auto byes = await_requests([&] { return signals_since(since, "bye"); }, n + 1);
    if (byes.size() != n + 1) {
      ADD_FAILURE() << "attempt " << n << ": " << byes.size() << " byes";
      return std::nullopt;
    }
    EXPECT_TRUE(byes[n] > linked) << "attempt " << n << " gave its link up before 15 s";
    EXPECT_EQ(fetches_since(since).size(), n + 1) << "after attempt " << n;
    return due + kLinkLimit;
  };
  const std::int64_t kWaits[] = {1000, 2000, 4000};

  // --- Frozen host ---
  const auto cut = Clock::now();
  host.send_signal(SIGSTOP);
  // Real time that the member's clock does not see pass is no silence.
  member.hold_clock();
  EXPECT_FALSE(member.await_session(reconnecting, 6s)) << "silence timed on real time";
  const std::optional<std::int64_t> cut_at = notice_the_loss();
  ASSERT_TRUE(cut_at) << "the member did not notice the silence";

  // Two attempts while the host stays frozen, then the third one's fetch.
  std::int64_t from = *cut_at;
  for (std::size_t n = 0; n < 2; ++n) {
    const std::optional<std::int64_t> ended = failed_attempt(cut, n, from, kWaits[n]);
    ASSERT_TRUE(ended);
    from = *ended;
  }
  ASSERT_TRUE(sleeps_until(from + kWaits[2])) << "the member does not wait 4 s";
  const auto waited = move_to(from, from + kWaits[2]);
  const auto fetches = await_requests([&] { return fetches_since(cut); }, 3);
  ASSERT_EQ(fetches.size(), 3u);
  EXPECT_TRUE(fetches[2] > waited) << "attempt 2 did not wait 4 s";

  // The host is back as the third attempt begins: it reads the older offers (given up) and
  // perhaps the newest, and answers only the newest. The member's clock runs again at half the
  // real pace: the new link has 30 s of real time for the woken host to poll, answer and
  // connect.
  host.send_signal(SIGCONT);
  member.run_clock(0.5);
  const auto back = Clock::now();
  ASSERT_TRUE(member.await_session(
      [](const json::Value& s) { return console_links_open(s, 1) && s["reconnecting"] == false; },
      60s));
  std::printf("[ figure ] consoles, host back to the member's link open: %.2f s\n",
              seconds(Clock::now() - back));
  ASSERT_TRUE(
      host.await_session([](const json::Value& s) { return console_links_open(s, 1); }, 60s));
  EXPECT_EQ(crew->host_view(id)->at("members").size(), 2u);

  // --- Host gone ---
  const auto killed = Clock::now();
  host.send_signal(SIGKILL);
  const std::optional<std::int64_t> lost_at = notice_the_loss();
  ASSERT_TRUE(lost_at) << "the member did not notice the silence";
  // Attempts after 1, 2 and 4 s, each giving its link 15 s; the next wait (8 s) ends 60 s
  // after the loss, all the time a reconnection has: the member gives up then, and leaves the
  // session on the server.
  from = *lost_at;
  for (std::size_t n = 0; n < 3; ++n) {
    const std::optional<std::int64_t> ended = failed_attempt(killed, n, from, kWaits[n]);
    ASSERT_TRUE(ended);
    from = *ended;
  }
  const std::int64_t used_up_at = *lost_at + 60000;
  ASSERT_TRUE(sleeps_until(used_up_at)) << "the member does not wait until 60 s after the loss";
  const auto used_up = move_to(from, used_up_at);
  ASSERT_TRUE(member.await_session(
      [](const json::Value& s) {
        return s.is_object() && s["runtime"]["ended"] == true &&
               s["runtime"]["error"] == "Could not reconnect to the host.";
      },
      30s));
  const auto leaves = await_requests(
      [&] { return requests_since(killed, "POST", session_path + "/leave", nullptr); }, 1);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_TRUE(leaves[0] > used_up) << "the member gave up before 60 s";
  EXPECT_EQ(fetches_since(killed).size(), 3u);
  EXPECT_EQ(signals_since(killed, "bye").size(), 3u);
  EXPECT_EQ(crew->host_view(id)->at("members").size(), 1u);
}

}  // namespace
}  // namespace tarnel
