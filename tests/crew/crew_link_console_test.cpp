// Crew sessions between console stations where links, signals and actions go wrong: actions
// while the member reconnects, a link with no path, offers from strangers and unreadable
// offers, and relay allocations left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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
using SteadyClock = std::chrono::steady_clock;
using test::console_links_open;
using test::ConsoleStation;

constexpr const char* kBusy = "The crew session is busy; try again.";

json::Value action_args(const char* kind) {
  json::Value a = json::Value::object();
  a["kind"] = kind;
  json::Value args = json::Value::object();
  args["action"] = std::move(a);
  return args;
}

bool answered_ok(const std::optional<json::Value>& answer) {
  return answer && (*answer)["ok"] == true;
}

class CrewLinkConsole : public test::ConsoleCrewTest {
 protected:
  // The host creates a session and the member joins it; both links open. The session id.
  std::string start_pair(ConsoleStation& host, ConsoleStation& member) {
    auto created = host.call("crew_create");
    EXPECT_TRUE(answered_ok(created)) << (created ? json::dump(*created) : "none");
    if (!answered_ok(created)) return {};
    json::Value join = json::Value::object();
    join["code"] = (*created)["value"]["session"]["code"];
    auto joined = member.call("crew_join", join);
    EXPECT_TRUE(answered_ok(joined)) << (joined ? json::dump(*joined) : "none");
    // Liveness only: the links' own deadlines judge how long they take.
    EXPECT_TRUE(links_open(host, member, clocks_ ? 30s : 60s));
    return (*created)["value"]["session"]["id"];
  }

  // Both stations' links open, within `limit` (of the stations' clock when it is moved).
  bool links_open(ConsoleStation& host, ConsoleStation& member, std::chrono::seconds limit) {
    if (clocks_) return clocks_->links_open({1, 1}, limit);
    return host.await_session([](const json::Value& s) { return console_links_open(s, 1); },
                              limit) &&
           member.await_session([](const json::Value& s) { return console_links_open(s, 1); },
                                limit);
  }

  // Puts the stations' manual clocks in the test's hands: the fixture's waits move them.
  void move_clocks_of(ConsoleStation& host, ConsoleStation& member) {
    clocks_.emplace(std::vector<ConsoleStation*>{&host, &member});
  }

  // Stations on manual clocks, which the fixture's waits move together; none: real clocks.
  std::optional<test::MovedClocks> clocks_;

  // When `pilot` polled the session's signals, from `since` on.
  std::vector<SteadyClock::time_point> polls(const std::string& id, const std::string& pilot,
                                             SteadyClock::time_point since) {
    const std::string path = "/api/acars/v1/crew/sessions/" + id + "/signals";
    std::vector<SteadyClock::time_point> at;
    for (const standin::Request& r : airline.server().requests()) {
      if (r.method == "GET" && r.path == path && r.received_at >= since &&
          airline.pilot_of(r) == pilot) {
        at.push_back(r.received_at);
      }
    }
    return at;
  }

  // Waits until `pilot` has polled `count` times since `since`, within `limit` (of the
  // stations' clock when it is moved).
  bool await_polls(const std::string& id, const std::string& pilot, SteadyClock::time_point since,
                   std::size_t count, std::chrono::seconds limit) {
    if (clocks_) {
      return clocks_->move_within(limit, [&] { return polls(id, pilot, since).size() >= count; });
    }
    const auto deadline = SteadyClock::now() + limit;
    while (polls(id, pilot, since).size() < count) {
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The payload of the first offer `pilot` posted.
  std::optional<std::string> posted_offer(const std::string& pilot) {
    for (const standin::Request& r : airline.server().requests()) {
      if (r.method != "POST" || airline.pilot_of(r) != pilot) continue;
      auto body = json::try_parse(r.body);
      if (body && body->is_object() && (*body)["kind"] == "offer") {
        return (*body)["payload"].get<std::string>();
      }
    }
    return std::nullopt;
  }

  // Injects each payload as an offer of member 1's, one a poll of the host's, then checks that
  // the working link stayed open on both stations meanwhile and the member never reconnected.
  void expect_offers_leave_the_link_open(const std::string& id, ConsoleStation& host,
                                         ConsoleStation& member,
                                         const std::vector<std::string>& payloads) {
    const std::size_t host_seen = host.sessions().size();
    const std::size_t member_seen = member.sessions().size();
    // One per poll: of a member's offers read in one poll, only the last counts.
    for (const std::string& payload : payloads) {
      const auto injected = SteadyClock::now();
      crew->inject_signal(id, 1, 0, "offer", payload);
      ASSERT_TRUE(await_polls(id, "ann", injected, 1, 20s)) << payload;
    }
    // Long enough for a link torn down by the host to be noticed by the member.
    if (clocks_) {
      EXPECT_TRUE(clocks_->move(8s));
    } else {
      member.await_session([](const json::Value&) { return false; }, 7s);
      host.await_session([](const json::Value&) { return false; }, 1s);
    }
    for (std::size_t i = host_seen; i < host.sessions().size(); ++i) {
      EXPECT_TRUE(console_links_open(host.sessions()[i], 1)) << json::dump(host.sessions()[i]);
    }
    for (std::size_t i = member_seen; i < member.sessions().size(); ++i) {
      const json::Value& s = member.sessions()[i];
      EXPECT_TRUE(console_links_open(s, 1) && s["reconnecting"] == false) << json::dump(s);
    }
    for (ConsoleStation* station : {&host, &member}) {
      auto status = station->call("crew_status");
      ASSERT_TRUE(status);
      EXPECT_TRUE(console_links_open((*status)["value"], 1)) << json::dump(*status);
    }
  }
};

// The host is frozen (SIGSTOP): the member loses its link, reconnects with growing waits,
// and opens a new link once the host is back (SIGCONT). From the moment the member shows
// that it reconnects until its new link is open, no runtime would carry an action out:
// every action is answered busy, none as sent. Afterwards actions are taken again.
// A frozen console cannot take the steps of a moved clock, so both stations' clocks run on
// their own at half the real pace, the host's going on while it is frozen as real time would.
// Each side's link has its 15 s, 30 s of real time, to open on a loaded machine, and the
// stations agree on the pings and the silence between them.
TEST_F(CrewLinkConsole, ActionsWhileTheMemberReconnectsAreAnsweredBusy) {
  ConsoleStation host(airline, "ann", {.time_scale = 0.5});
  ConsoleStation member(airline, "bob", {.time_scale = 0.5});
  ASSERT_FALSE(start_pair(host, member).empty());
  ASSERT_TRUE(answered_ok(member.call("crew_action", action_args("resync"))));

  host.send_signal(SIGSTOP);
  const auto cut = SteadyClock::now();
  std::size_t seen = member.sessions().size();
  bool reconnecting = false;
  bool back = false;
  bool resumed = false;
  SteadyClock::time_point reconnecting_at;
  int busy = 0;
  int accepted_while_reconnecting = 0;
  // The action taken just as the new link opened may be answered before the status that
  // says so is written out (no status comes between the reconnecting one and that one): only
  // the last answer before it may have been taken, every earlier acceptance counts.
  int accepted_unsettled = 0;
  bool last_accepted = false;
  while (!back && SteadyClock::now() - cut < 120s) {
    auto answer = member.call("crew_action", action_args("resync"));
    ASSERT_TRUE(answer);
    // The statuses that came before this answer say where the session stood.
    for (; seen < member.sessions().size(); ++seen) {
      const json::Value& s = member.sessions()[seen];
      if (!s.is_object()) continue;
      if (s["reconnecting"] == true && !reconnecting) {
        reconnecting = true;
        reconnecting_at = SteadyClock::now();
      }
      if (reconnecting && s["reconnecting"] == false && console_links_open(s, 1)) back = true;
      if (back && last_accepted) --accepted_unsettled;
      accepted_while_reconnecting += accepted_unsettled;
      accepted_unsettled = 0;
      last_accepted = false;
    }
    last_accepted = false;
    if (reconnecting && !back) {
      if ((*answer)["ok"] == true) {
        ++accepted_unsettled;
        last_accepted = true;
      } else {
        EXPECT_EQ((*answer)["error"], kBusy);
        ++busy;
      }
    }
    // The host stays away for a few seconds of the reconnection, over the first attempts.
    if (reconnecting && !resumed && SteadyClock::now() - reconnecting_at > 4s) {
      host.send_signal(SIGCONT);
      resumed = true;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (!resumed) host.send_signal(SIGCONT);
  ASSERT_TRUE(back) << "the member did not reconnect";
  EXPECT_EQ(accepted_while_reconnecting, 0);
  // The answer that came with the first reconnecting status, at least, was given while the
  // host was still frozen; how many more fit in depends on the machine's pace.
  EXPECT_GT(busy, 0);
  std::printf("[ figure ] actions answered busy while reconnecting: %d\n", busy);
  // The new runtime takes actions again.
  EXPECT_TRUE(answered_ok(member.call("crew_action", action_args("resync"))));
}

// The airline lists only a "turns:" server (which this program skips) and neither station
// may use a direct path: the member's link to the host can never open. It counts as lost at
// its deadline (15 s of the consoles' clock, which runs three times faster here): the member
// is told it lost the host, reconnects in vain and gives up; the host drops its link.
TEST_F(CrewLinkConsole, ALinkThatCannotConnectFailsAtItsDeadline) {
  constexpr double kScale = 3.0;
  json::Value ice = json::Value::object();
  json::Value server = json::Value::object();
  server["urls"] = json::Value::array({"turns:127.0.0.1:5349"});
  server["username"] = "user";
  server["credential"] = "secret";
  ice["iceServers"] = json::Value::array({server});
  ice["ttlSecs"] = 3600;
  crew->set_ice_servers(json::dump(ice));
  ConsoleStation host(airline, "ann", {.relay_only = true, .time_scale = kScale});
  ConsoleStation member(airline, "bob", {.relay_only = true, .time_scale = kScale});
  auto created = host.call("crew_create");
  ASSERT_TRUE(answered_ok(created));
  json::Value join = json::Value::object();
  join["code"] = (*created)["value"]["session"]["code"];
  const auto join_sent = SteadyClock::now();
  ASSERT_TRUE(answered_ok(member.call("crew_join", join)));
  // The link to the host is made before the join is answered.
  const auto joined = SteadyClock::now();
  ASSERT_TRUE(host.await_session(
      [](const json::Value& s) { return s.is_object() && s["runtime"]["links"].size() == 1; },
      20s));

  ASSERT_TRUE(member.await_session(
      [](const json::Value& s) {
        return s.is_object() && s["reconnecting"] == true &&
               s["runtime"]["error"] == "Lost the connection to the host. Trying to reconnect.";
      },
      30s));
  const auto told = SteadyClock::now();
  auto seconds = [](SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); };
  std::printf("[ figure ] consoles x%.0f, join sent / answered to the member told: %.2f / %.2f s\n",
              kScale, seconds(told - join_sent), seconds(told - joined));
  EXPECT_GE(seconds(told - join_sent), 15.0 / kScale - 0.2);
  // The host's link has no more use: it is dropped, not kept waiting.
  EXPECT_TRUE(host.await_session(
      [](const json::Value& s) { return s.is_object() && s["runtime"]["links"].empty(); }, 20s));
  // Every attempt's link fails the same way; after 60 s of its clock the member gives up.
  EXPECT_TRUE(member.await_session(
      [](const json::Value& s) {
        return s.is_object() && s["runtime"]["ended"] == true &&
               s["runtime"]["error"] == "Could not reconnect to the host.";
      },
      60s));
  // The link was lost at its deadline, not later, on the member's clock. From its offer to
  // its first request for the session (a second of that clock after it is told) it polls at
  // most once a second of that clock: about 17 polls in those 15 + 1 seconds. A busy machine
  // makes fewer, or a few more if it holds the console back between the deadline and that
  // request; a deadline timed on real time would make about 45.
  const std::string id = (*created)["value"]["session"]["id"];
  const std::string session_path = "/api/acars/v1/crew/sessions/" + id;
  std::optional<SteadyClock::time_point> offered, asked;
  for (const standin::Request& r : airline.server().requests()) {
    if (airline.pilot_of(r) != "bob") continue;
    if (!offered && r.method == "POST" && r.path == session_path + "/signals") {
      auto body = json::try_parse(r.body);
      if (body && body->is_object() && (*body)["kind"] == "offer") offered = r.received_at;
    }
    if (offered && !asked && r.method == "GET" && r.path == session_path) asked = r.received_at;
  }
  ASSERT_TRUE(offered && asked);
  const auto member_polls = polls(id, "bob", *offered);
  const auto before_asked =
      std::count_if(member_polls.begin(), member_polls.end(), [&](auto at) { return at < *asked; });
  std::printf("[ figure ] member polls from its offer to its first reconnection: %td\n",
              before_asked);
  EXPECT_LE(before_asked, 24);
}

// A signal from a sender the session does not list: a stranger's offer (a real one, copied
// from the member's). The host builds no link for it: it asks for no relay servers, answers
// nothing and sends the stranger no candidate; and as every link it has is open it keeps
// polling every five seconds.
TEST_F(CrewLinkConsole, AnOfferFromANonMemberMakesNoLink) {
  ConsoleStation host(airline, "ann", {.manual_clock = true});
  ConsoleStation member(airline, "bob", {.manual_clock = true});
  move_clocks_of(host, member);
  const std::string id = start_pair(host, member);
  ASSERT_FALSE(id.empty());
  auto offer = posted_offer("bob");
  ASSERT_TRUE(offer);

  const auto injected = SteadyClock::now();
  const std::size_t seen = host.sessions().size();
  crew->inject_signal(id, 7, 0, "offer", *offer);
  // Four polls after the signal: the first reads it.
  ASSERT_TRUE(await_polls(id, "ann", injected, 4, 60s));
  ASSERT_TRUE(clocks_->move(1s));  // what came meanwhile
  for (std::size_t i = seen; i < host.sessions().size(); ++i) {
    EXPECT_TRUE(console_links_open(host.sessions()[i], 1)) << json::dump(host.sessions()[i]);
  }
  auto status = host.call("crew_status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(console_links_open((*status)["value"], 1)) << json::dump(*status);
  const auto at = polls(id, "ann", injected);
  for (std::size_t i = 1; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], 4500ms) << "poll " << i;
  }
  // A link for the stranger, even one dropped within the same poll, shows in what the host
  // sent: the relay servers asked for it, then its answer and candidates posted to member 7.
  const std::string session_path = "/api/acars/v1/crew/sessions/" + id;
  for (const standin::Request& r : airline.server().requests()) {
    if (r.received_at < injected || airline.pilot_of(r) != "ann") continue;
    EXPECT_FALSE(r.method == "GET" && r.path == session_path + "/ice") << "asked for relays";
    if (r.method == "POST" && r.path == session_path + "/signals") {
      auto body = json::try_parse(r.body);
      EXPECT_FALSE(body && body->is_object() && (*body)["to"] == 7) << "sent to 7: " << r.body;
    }
  }
}

// The member's own id with an offer that cannot be read: the host drops the signal and keeps
// the member's working link; the member never loses it.
TEST_F(CrewLinkConsole, AnUnreadableOfferLeavesTheWorkingLinkOpen) {
  ConsoleStation host(airline, "ann", {.manual_clock = true});
  ConsoleStation member(airline, "bob", {.manual_clock = true});
  move_clocks_of(host, member);
  const std::string id = start_pair(host, member);
  ASSERT_FALSE(id.empty());
  ASSERT_NO_FATAL_FAILURE(expect_offers_leave_the_link_open(
      id, host, member,
      {"{not json", R"({"type":"offer"})", R"({"type":"hello","sdp":"v=0\r\n"})"}));
  // The member never offered again: its one offer and the three injected.
  EXPECT_EQ(crew->signals_posted(id, "offer"), 4u);
}

// Both stations relay through coturn; once both have left, coturn holds none of their
// allocations (instead of keeping each until it expires).
TEST_F(CrewLinkConsole, ARelayedSessionLeavesNoAllocationsBehind) {
  test::TurnServer turn;
  ASSERT_TRUE(turn.start()) << turn.failure();
  json::Value ice = json::Value::object();
  ice["iceServers"] = json::Value::array({turn.ice_server().to_json()});
  ice["ttlSecs"] = 3600;
  crew->set_ice_servers(json::dump(ice));
  ConsoleStation host(airline, "ann", {.relay_only = true});
  ConsoleStation member(airline, "bob", {.relay_only = true});
  ASSERT_FALSE(start_pair(host, member).empty());
  EXPECT_GT(turn.live_allocations(), 0u);

  ASSERT_TRUE(answered_ok(member.call("crew_leave")));
  ASSERT_TRUE(answered_ok(host.call("crew_leave")));
  const auto deadline = SteadyClock::now() + 10s;
  while (turn.live_allocations() != 0 && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(turn.live_allocations(), 0u);
}

// Offers from the member that read as JSON but hold no offer this program can answer: an
// SDP text that is no description, and the member's own offer labelled an answer. The
// host drops each before touching the member's link, which stays open throughout: the
// member never shows the reconnection.
TEST_F(CrewLinkConsole, AnOfferTheStackCannotAnswerLeavesTheWorkingLinkOpen) {
  ConsoleStation host(airline, "ann", {.manual_clock = true});
  ConsoleStation member(airline, "bob", {.manual_clock = true});
  move_clocks_of(host, member);
  const std::string id = start_pair(host, member);
  ASSERT_FALSE(id.empty());
  auto offer = posted_offer("bob");
  ASSERT_TRUE(offer);
  json::Value relabelled = json::parse(*offer);
  relabelled["type"] = "answer";
  const std::size_t offers = crew->signals_posted(id, "offer");
  ASSERT_NO_FATAL_FAILURE(expect_offers_leave_the_link_open(
      id, host, member, {R"({"type":"offer","sdp":"garbage"})", json::dump(relabelled)}));
  // The member never offered again: only the two injected came since.
  EXPECT_EQ(crew->signals_posted(id, "offer"), offers + 2);
}

}  // namespace
}  // namespace tarnel
