// Crew sessions end to end: each station is a console process (the program's start-up
// without a window) with a Secret Service of its own, signed in to the stand-in airline as
// its own pilot; links on 127.0.0.1, directly or through a coturn relay.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "console_crew_test.h"
#include "console_station.h"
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
  ConsoleStation host(airline, "ann", {.relay_only = relay_only});
  ConsoleStation member(airline, "bob", {.relay_only = relay_only});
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

  const auto started = Clock::now();
  json::Value join_args = json::Value::object();
  join_args["code"] = code;
  auto joined = member.call("crew_join", join_args);
  ASSERT_TRUE(joined && (*joined)["ok"] == true) << (joined ? json::dump(*joined) : "none");
  EXPECT_EQ((*joined)["value"]["session"]["me"]["seat"], "COPILOT");
  ASSERT_TRUE(
      member.await_session([](const json::Value& s) { return console_links_open(s, 1); }, 30s));
  ASSERT_TRUE(
      host.await_session([](const json::Value& s) { return console_links_open(s, 1); }, 30s));
  std::printf(
      "[ figure ] %s: %lld ms\n", figure,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
  // Both stations are on 127.0.0.1, where a direct link would open just as well: only the
  // kind the link settled on shows whether the relay carried it.
  const std::string kind = relay_only ? "relayed" : "direct";
  EXPECT_TRUE(member.await_session([&](const json::Value& s) { return links_open_as(s, 1, kind); }))
      << "the member's link is not " << kind;
  EXPECT_TRUE(host.await_session([&](const json::Value& s) { return links_open_as(s, 1, kind); }))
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
  EXPECT_TRUE(member.await_session([](const json::Value& s) {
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
  ConsoleStation host(airline, "ann", {});
  ConsoleStation copilot(airline, "bob", {});
  ConsoleStation observer(airline, "cid", {});
  auto created = host.call("crew_create");
  ASSERT_TRUE(created && (*created)["ok"] == true) << (created ? json::dump(*created) : "none");
  json::Value join_args = json::Value::object();
  join_args["code"] = (*created)["value"]["session"]["code"];
  ASSERT_EQ((*copilot.call("crew_join", join_args))["ok"], true);
  auto third = observer.call("crew_join", join_args);
  ASSERT_TRUE(third && (*third)["ok"] == true);
  EXPECT_EQ((*third)["value"]["session"]["me"]["seat"], "OBSERVER");
  ASSERT_TRUE(
      host.await_session([](const json::Value& s) { return console_links_open(s, 2); }, 30s));

  auto left = observer.call("crew_leave");
  ASSERT_TRUE(left && (*left)["ok"] == true);
  EXPECT_TRUE(observer.await_session([](const json::Value& s) { return s.is_null(); }));
  EXPECT_TRUE(host.await_session([](const json::Value& s) { return console_links_open(s, 1); }));
  const std::string id = (*created)["value"]["session"]["id"];
  EXPECT_EQ(crew->host_view(id)->at("members").size(), 2u);

  ASSERT_EQ((*host.call("crew_leave"))["ok"], true);
  EXPECT_TRUE(copilot.await_session([](const json::Value& s) {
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
  ConsoleStation host(airline, "ann", {});
  ConsoleStation copilot(airline, "bob", {});
  ConsoleStation observer(airline, "cid", {});
  auto created = host.call("crew_create");
  ASSERT_TRUE(created && (*created)["ok"] == true) << (created ? json::dump(*created) : "none");
  json::Value join_args = json::Value::object();
  join_args["code"] = (*created)["value"]["session"]["code"];
  ASSERT_EQ((*copilot.call("crew_join", join_args))["ok"], true);
  ASSERT_EQ((*observer.call("crew_join", join_args))["ok"], true);
  ASSERT_TRUE(
      host.await_session([](const json::Value& s) { return console_links_open(s, 2); }, 30s));
  // The runtimes ping: every member measures its round trip to the host.
  for (ConsoleStation* member : {&copilot, &observer}) {
    EXPECT_TRUE(member->await_session([](const json::Value& s) {
      return console_links_open(s, 1) && s["runtime"]["links"][0]["rttMs"].is_number();
    }));
  }

  // Host -> copilot (1) -> host; then the host makes member 2 its copilot (only a copilot
  // may hold the controls) and hands them to it. Every station sees each new holder.
  auto pass = [&](ConsoleStation& from, ConsoleStation& to, int to_id) {
    auto offered = from.call("crew_action", action("offerControl", to_id));
    ASSERT_TRUE(offered && (*offered)["ok"] == true) << json::dump(*offered);
    ASSERT_TRUE(to.await_session([to_id](const json::Value& s) {
      return s.is_object() && s["runtime"]["engine"]["session"]["pending_offer"] == to_id;
    })) << "offer to "
        << to_id;
    auto accepted = to.call("crew_action", action("acceptControl"));
    ASSERT_TRUE(accepted && (*accepted)["ok"] == true) << json::dump(*accepted);
    for (ConsoleStation* s : {&host, &copilot, &observer}) {
      EXPECT_TRUE(s->await_session([to_id](const json::Value& st) { return holder_is(st, to_id); }))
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
  bool reported = false;
  for (int i = 0; i < 150 && !reported; ++i) {
    reported = crew->host_view(id)->at("authorityPeer") == 2;
    if (!reported) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(reported);
}

// The host's link is cut: the host console is frozen (SIGSTOP), so nothing of it reaches the
// member any more, as when its network drops. The member notices the silence, reconnects
// with growing waits, and opens its link again once the host is back (SIGCONT). Then the host
// is gone for good (SIGKILL): the member gives up when its time is used up, and leaves.
//
// The consoles run at three times real speed: the reconnection's waits, its per-attempt
// limit for the new link (15 s) and its budget (60 s) pass in a third of the time. The
// silence that counts as a lost link is measured inside the WebRTC layer on real time
// (5 s), as is everything ICE, DTLS and SCTP do. A faster clock would shrink the 15 s an
// attempt gives the new link below what a woken host needs to poll its signals, answer
// and connect on a loaded machine (a few seconds under the sanitizers).
TEST_F(CrewConsole, MemberReconnectsToAFrozenHostAndGivesUpOnAGoneOne) {
  constexpr double kScale = 3.0;
  auto scaled = [&](double seconds) { return std::chrono::duration<double>(seconds / kScale); };
  ConsoleStation host(airline, "ann", {.time_scale = kScale});
  ConsoleStation member(airline, "bob", {.time_scale = kScale});
  json::Value create_args = json::Value::object();
  create_args["invitePilotNumbers"] = json::Value::array({1002});
  auto created = host.call("crew_create", create_args);
  ASSERT_TRUE(created && (*created)["ok"] == true) << (created ? json::dump(*created) : "none");
  const std::string id = (*created)["value"]["session"]["id"];
  json::Value join_args = json::Value::object();
  join_args["code"] = (*created)["value"]["session"]["code"];
  ASSERT_EQ((*member.call("crew_join", join_args))["ok"], true);
  ASSERT_TRUE(
      host.await_session([](const json::Value& s) { return console_links_open(s, 1); }, 30s));
  ASSERT_TRUE(member.await_session(
      [](const json::Value& s) {
        return console_links_open(s, 1) && s["runtime"]["links"][0]["rttMs"].is_number();
      },
      30s));

  // What the member asks of the server after `since`: its fetches of the session (one per
  // reconnection attempt), its offers to the host, and the byes that give up the offer of a
  // failed attempt.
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
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  auto reconnecting = [](const json::Value& s) {
    return s.is_object() && s["reconnecting"] == true &&
           s["runtime"]["error"] == "Lost the connection to the host. Trying to reconnect.";
  };

  // --- Frozen host ---
  const auto cut = Clock::now();
  host.send_signal(SIGSTOP);
  ASSERT_TRUE(member.await_session(reconnecting, 30s));
  const auto noticed = Clock::now();
  std::printf("[ figure ] consoles, cut to the member noticing: %.2f s\n", seconds(noticed - cut));
  // Five seconds of silence, not sooner (pings and acknowledgements came until the cut).
  EXPECT_GE(noticed - cut, 4s);
  EXPECT_LE(noticed - cut, 15s);

  // Three attempts while the host stays frozen. Each offers a new link and waits for it as
  // long as an attempt may (15 s), then gives its offer up; the next attempt's fetch follows
  // after its wait. The waits, as the server sees them: 1, 2, then 4 s of the consoles'
  // clock.
  std::vector<Clock::time_point> fetches;
  const auto attempts_deadline = Clock::now() + 60s;
  while ((fetches = fetches_since(cut)).size() < 3 && Clock::now() < attempts_deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(fetches.size(), 3u);
  const std::vector<Clock::time_point> offers = signals_since(cut, "offer");
  const std::vector<Clock::time_point> byes = signals_since(cut, "bye");
  ASSERT_GE(offers.size(), 2u);
  ASSERT_GE(byes.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(fetches[i] < offers[i] && offers[i] < byes[i] && byes[i] < fetches[i + 1]);
    EXPECT_NEAR(seconds(byes[i] - offers[i]), scaled(15.0).count(), scaled(1.0).count())
        << "attempt " << i << " waited for its link";
  }
  const double waits[3] = {seconds(fetches[0] - noticed), seconds(fetches[1] - byes[0]),
                           seconds(fetches[2] - byes[1])};
  std::printf("[ figure ] consoles x%.0f, waits before the attempts: %.2f, %.2f, %.2f s\n", kScale,
              waits[0], waits[1], waits[2]);
  const double expected[3] = {1.0, 2.0, 4.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(waits[i], scaled(expected[i]).count(), scaled(0.6).count()) << "wait " << i;
  }
  EXPECT_GT(waits[1] - waits[0], scaled(0.5).count());
  EXPECT_GT(waits[2] - waits[1], scaled(1.0).count());

  // The host is back as the third attempt begins: it reads the older offers (given up) and
  // perhaps the newest, and answers only the newest.
  host.send_signal(SIGCONT);
  const auto back = Clock::now();
  ASSERT_TRUE(member.await_session(
      [](const json::Value& s) { return console_links_open(s, 1) && s["reconnecting"] == false; },
      60s));
  std::printf("[ figure ] consoles, host back to the member's link open: %.2f s\n",
              seconds(Clock::now() - back));
  ASSERT_TRUE(
      host.await_session([](const json::Value& s) { return console_links_open(s, 1); }, 30s));
  EXPECT_EQ(crew->host_view(id)->at("members").size(), 2u);

  // --- Host gone ---
  const auto killed = Clock::now();
  host.send_signal(SIGKILL);
  ASSERT_TRUE(member.await_session(reconnecting, 30s));
  const auto lost = Clock::now();
  EXPECT_LE(lost - killed, 15s);
  // Attempts at 1, 18 and 37 s each wait their 15 s; after the next wait 60 s have passed
  // since the loss, and the member gives up: it leaves the session on the server.
  ASSERT_TRUE(member.await_session(
      [](const json::Value& s) {
        return s.is_object() && s["runtime"]["ended"] == true &&
               s["runtime"]["error"] == "Could not reconnect to the host.";
      },
      90s));
  const double gave_up = seconds(Clock::now() - lost);
  std::printf("[ figure ] consoles x%.0f, loss to giving up: %.2f s\n", kScale, gave_up);
  EXPECT_NEAR(gave_up, scaled(60.0).count(), scaled(6.0).count());
  EXPECT_EQ(fetches_since(lost).size(), 3u);
  EXPECT_EQ(signals_since(lost, "bye").size(), 3u);
  EXPECT_EQ(crew->host_view(id)->at("members").size(), 1u);
}

}  // namespace
}  // namespace tarnel
