// Crew sessions end to end: each station is a console process (the program's start-up
// without a window) with a Secret Service of its own, signed in to the stand-in airline as
// its own pilot; links on 127.0.0.1, directly or through a coturn relay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../app/console_process.h"
#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "auth/keychain.h"
#include "temp_dir.h"
#include "turn_server.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ConsoleStation {
 public:
  ConsoleStation(standin::StandinAirline& airline, const std::string& pilot, bool relay_only) {
    std::ofstream(dir_.path() / "settings.json")
        << R"({"baseUrlOverride":")" << airline.base_url() << "\"}\n";
    // The wrapper gives the console a keyring of its own; the pilot's refresh token is put
    // there before the console starts.
    std::vector<std::string> args{
        TARNEL_KEYRING_WRAPPER,
        "sh",
        "-c",
        "printf %s \"$1\" | secret-tool store --label=tarnel service \"$2\" account \"$3\" && "
        "shift 3 && exec \"$@\"",
        "sh",
        airline.issue_refresh_token_for(pilot),
        kKeychainService,
        "refresh-token@127.0.0.1",
        TARNEL_CONSOLE_PATH,
        "--config-dir",
        dir_.path().string(),
        "--data-dir",
        dir_.path().string(),
        "--minimized",
        "--crew-address",
        "127.0.0.1"};
    if (relay_only) args.push_back("--crew-relay-only");
    process_ = std::make_unique<test::ConsoleProcess>(args);
  }

  ~ConsoleStation() {
    // The console ends once its input has ended; its wrapper then stops the keyring daemon,
    // and the output reaches its end. Stopping the wrapper sooner would leave the daemon
    // running with the test's output open.
    process_->close_input();
    while (process_->next(std::chrono::seconds(15))) {
    }
    // A fault while shutting down (the sanitizers' reports among them) shows only here:
    // everything the test looked at had already been answered.
    EXPECT_EQ(process_->wait(), 0) << "the console did not exit cleanly; its stderr is above";
  }

  // Sends the command and waits for its answer.
  std::optional<json::Value> call(const std::string& cmd,
                                  json::Value args = json::Value::object()) {
    json::Value line = json::Value::object();
    line["cmd"] = cmd;
    line["args"] = std::move(args);
    process_->send(json::dump(line));
    return process_->until([&](const json::Value& l) {
      return record(l) && l.contains("answer") && l["answer"] == cmd;
    });
  }

  // Waits for a "crew-session" event whose payload satisfies `pred`.
  template <class F>
  bool await_session(F pred, std::chrono::seconds limit = 20s) {
    if (!sessions_.empty() && pred(sessions_.back())) return true;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto line = process_->next(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) return false;
      record(*line);
      if (line->contains("event") && (*line)["event"] == "crew-session" && pred((*line)["payload"]))
        return true;
    }
    return false;
  }

 private:
  bool record(const json::Value& line) {
    if (line.contains("event") && line["event"] == "crew-session")
      sessions_.push_back(line["payload"]);
    return true;
  }

  test::TempDir dir_;
  std::unique_ptr<test::ConsoleProcess> process_;
  std::vector<json::Value> sessions_;
};

bool links_open(const json::Value& status, std::size_t count) {
  if (!status.is_object()) return false;
  const json::Value& links = status["runtime"]["links"];
  if (links.size() != count) return false;
  for (const json::Value& l : links) {
    if (l["open"] != true) return false;
  }
  return true;
}

class CrewConsole : public ::testing::Test {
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

void two_stations(standin::StandinAirline& airline, standin::StandinCrew& crew, bool relay_only,
                  const char* figure) {
  ConsoleStation host(airline, "ann", relay_only);
  ConsoleStation member(airline, "bob", relay_only);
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
  ASSERT_TRUE(member.await_session([](const json::Value& s) { return links_open(s, 1); }, 30s));
  ASSERT_TRUE(host.await_session([](const json::Value& s) { return links_open(s, 1); }, 30s));
  std::printf(
      "[ figure ] %s: %lld ms\n", figure,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));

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
  ConsoleStation host(airline, "ann", false);
  ConsoleStation copilot(airline, "bob", false);
  ConsoleStation observer(airline, "cid", false);
  auto created = host.call("crew_create");
  ASSERT_TRUE(created && (*created)["ok"] == true);
  json::Value join_args = json::Value::object();
  join_args["code"] = (*created)["value"]["session"]["code"];
  ASSERT_EQ((*copilot.call("crew_join", join_args))["ok"], true);
  auto third = observer.call("crew_join", join_args);
  ASSERT_TRUE(third && (*third)["ok"] == true);
  EXPECT_EQ((*third)["value"]["session"]["me"]["seat"], "OBSERVER");
  ASSERT_TRUE(host.await_session([](const json::Value& s) { return links_open(s, 2); }, 30s));

  auto left = observer.call("crew_leave");
  ASSERT_TRUE(left && (*left)["ok"] == true);
  EXPECT_TRUE(observer.await_session([](const json::Value& s) { return s.is_null(); }));
  EXPECT_TRUE(host.await_session([](const json::Value& s) { return links_open(s, 1); }));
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
  ConsoleStation host(airline, "ann", false);
  ConsoleStation copilot(airline, "bob", false);
  ConsoleStation observer(airline, "cid", false);
  auto created = host.call("crew_create");
  ASSERT_TRUE(created && (*created)["ok"] == true);
  json::Value join_args = json::Value::object();
  join_args["code"] = (*created)["value"]["session"]["code"];
  ASSERT_EQ((*copilot.call("crew_join", join_args))["ok"], true);
  ASSERT_EQ((*observer.call("crew_join", join_args))["ok"], true);
  ASSERT_TRUE(host.await_session([](const json::Value& s) { return links_open(s, 2); }, 30s));
  // The runtimes ping: every member measures its round trip to the host.
  for (ConsoleStation* member : {&copilot, &observer}) {
    EXPECT_TRUE(member->await_session([](const json::Value& s) {
      return links_open(s, 1) && s["runtime"]["links"][0]["rttMs"].is_number();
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

}  // namespace
}  // namespace tarnel
