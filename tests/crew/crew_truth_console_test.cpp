// What two console stations say about a crew session on the stub simulator of this build,
// which shares no cockpit variable: every status carries its warning and none claims a
// sync; refusals name what is wrong, stay on the station that asked, and give way to the
// station's next accepted action.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console_crew_test.h"
#include "console_station.h"
#include "moved_clocks.h"

namespace tarnel {
namespace {

using test::ConsoleStation;

// The command's answer line; null without one.
json::Value answer(ConsoleStation& station, const std::string& cmd,
                   json::Value args = json::Value::object()) {
  return station.call(cmd, std::move(args)).value_or(json::Value(nullptr));
}

// Sends a crew action; whether the command took it.
bool act(ConsoleStation& station, json::Value action) {
  json::Value args = json::Value::object();
  args["action"] = std::move(action);
  const json::Value answered = answer(station, "crew_action", std::move(args));
  EXPECT_EQ(answered["ok"], true) << json::dump(answered);
  return answered["ok"] == true;
}

// The station's newest "crew-session" status.
const json::Value& latest(const ConsoleStation& station) {
  return station.sessions().back();
}

json::Value action(const char* kind) {
  json::Value a = json::Value::object();
  a["kind"] = kind;
  return a;
}

auto error_is(const char* text) {
  return [text](const json::Value& s) { return s.is_object() && s["runtime"]["error"] == text; };
}

class CrewTruthConsole : public test::ConsoleCrewTest {};

TEST_F(CrewTruthConsole, StationsOnTheStubSimulatorSayWhatIsTrue) {
  ConsoleStation host(airline, "ann", {.manual_clock = true});
  ConsoleStation copilot(airline, "bob", {.manual_clock = true});
  test::MovedClocks clocks({&host, &copilot});
  const json::Value created = answer(host, "crew_create");
  ASSERT_EQ(created["ok"], true) << json::dump(created);
  json::Value join_args = json::Value::object();
  join_args["code"] = created["value"]["session"]["code"];
  ASSERT_EQ(answer(copilot, "crew_join", join_args)["ok"], true);
  ASSERT_TRUE(clocks.links_open({1, 1}));

  // Nothing is shared: both stations carry the simulator's warning, and neither claims a
  // sync, the copilot not even once the host's snapshot has reached it.
  const std::string warning = latest(copilot)["runtime"]["simWarning"].is_string()
                                  ? latest(copilot)["runtime"]["simWarning"].get<std::string>()
                                  : std::string();
  EXPECT_NE(warning.find("not shared"), std::string::npos) << json::dump(latest(copilot));
  EXPECT_EQ(latest(host)["runtime"]["simWarning"], warning);
  EXPECT_TRUE(clocks.await_session(copilot, [](const json::Value& s) {
    return s["runtime"]["engine"]["link"]["rx_packets"].get<std::int64_t>() > 0;
  })) << "the host's packets arrive";
  for (ConsoleStation* s : {&host, &copilot}) {
    EXPECT_EQ(latest(*s)["runtime"]["engine"]["synced"], false) << json::dump(latest(*s));
  }

  // A refusal, then another that replaces it: a fire request for a variable that is not an
  // event (the generic profile's first is a position) is refused on the copilot's station.
  ASSERT_TRUE(act(copilot, action("forceTake")));
  EXPECT_TRUE(clocks.await_session(copilot, error_is("only the host can do that")));
  json::Value fire = action("copilotFire");
  fire["idx"] = 0;
  ASSERT_TRUE(act(copilot, fire));
  EXPECT_TRUE(clocks.await_session(copilot, [](const json::Value& s) {
    return s.is_object() && s["runtime"]["error"].is_string() &&
           s["runtime"]["error"].get<std::string>().find("is not an event and cannot be fired") !=
               std::string::npos;
  })) << json::dump(latest(copilot));

  // An accepted request clears the copilot's refusal. It reaches the host after anything sent
  // before it, and by then nothing of the fire request has: the host shows no error.
  ASSERT_TRUE(act(copilot, action("requestControl")));
  EXPECT_TRUE(clocks.await_session(copilot, [](const json::Value& s) {
    return s["runtime"]["error"].is_null() &&
           s["runtime"]["engine"]["session"]["pending_request"] == 1;
  })) << json::dump(latest(copilot));
  ASSERT_TRUE(clocks.await_session(host, [](const json::Value& s) {
    return s["runtime"]["engine"]["session"]["pending_request"] == 1;
  }));
  EXPECT_TRUE(latest(host)["runtime"]["error"].is_null()) << json::dump(latest(host));

  // The host's seat cannot be given away; the seats stay as they were.
  json::Value seat = action("setSeat");
  seat["who"] = 1;
  seat["seat"] = "HOST";
  ASSERT_TRUE(act(host, seat));
  EXPECT_TRUE(clocks.await_session(
      host, error_is("the host's seat cannot be given to another crew member")))
      << json::dump(latest(host));
  EXPECT_EQ(json::dump(latest(host)["runtime"]["engine"]["session"]["seats"]),
            R"([[0,"Host"],[1,"Copilot"]])");

  // The controls then pass as asked, and each accepted step leaves no refusal standing.
  json::Value offer = action("offerControl");
  offer["to"] = 1;
  ASSERT_TRUE(act(host, offer));
  EXPECT_TRUE(clocks.await_session(
      host, [](const json::Value& s) { return s["runtime"]["error"].is_null(); }));
  ASSERT_TRUE(clocks.await_session(copilot, [](const json::Value& s) {
    return s["runtime"]["engine"]["session"]["pending_offer"] == 1;
  }));
  ASSERT_TRUE(act(copilot, action("acceptControl")));
  for (ConsoleStation* s : {&host, &copilot}) {
    EXPECT_TRUE(clocks.await_session(*s, [](const json::Value& st) {
      return st["runtime"]["engine"]["session"]["authority"] == 1 &&
             st["runtime"]["error"].is_null();
    })) << json::dump(latest(*s));
  }
  // At the controls, the copilot's station still claims nothing.
  EXPECT_EQ(latest(copilot)["runtime"]["engine"]["synced"], false);

  ASSERT_EQ(answer(host, "crew_leave")["ok"], true);
}

}  // namespace
}  // namespace tarnel
