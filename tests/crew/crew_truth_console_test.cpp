// What two console stations say about a crew session on the stub simulator of this build,
// which shares no cockpit variable: every status carries its warning and none claims a
// sync; refusals name what is wrong, stay on the station that asked, and give way to the
// station's next accepted action.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../app/console_process.h"
#include "airline/airline.h"
#include "airline/crew_routes.h"
#include "auth/keychain.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One station: a console process with a keyring of its own holding the pilot's sign-in.
class Station {
 public:
  Station(standin::StandinAirline& airline, const std::string& pilot) {
    std::ofstream(dir_.path() / "settings.json")
        << R"({"baseUrlOverride":")" << airline.base_url() << "\"}\n";
    process_ = std::make_unique<test::ConsoleProcess>(std::vector<std::string>{
        TARNEL_KEYRING_WRAPPER, "sh", "-c",
        "printf %s \"$1\" | secret-tool store --label=tarnel service \"$2\" account \"$3\" && "
        "shift 3 && exec \"$@\"",
        "sh", airline.issue_refresh_token_for(pilot), kKeychainService, "refresh-token@127.0.0.1",
        TARNEL_CONSOLE_PATH, "--config-dir", dir_.path().string(), "--data-dir",
        dir_.path().string(), "--minimized", "--crew-address", "127.0.0.1"});
  }

  ~Station() {
    process_->close_input();
    while (process_->next(15s)) {
    }
    EXPECT_EQ(process_->wait(), 0) << "the console did not exit cleanly; its stderr is above";
  }

  json::Value call(const std::string& cmd, json::Value args = json::Value::object()) {
    json::Value line = json::Value::object();
    line["cmd"] = cmd;
    line["args"] = std::move(args);
    process_->send(json::dump(line));
    auto answer = process_->until([&](const json::Value& l) {
      keep(l);
      return l.contains("answer") && l["answer"] == cmd;
    });
    return answer ? *answer : json::Value(nullptr);
  }

  // Sends a crew action; whether the command took it.
  bool act(json::Value action) {
    json::Value args = json::Value::object();
    args["action"] = std::move(action);
    const json::Value answer = call("crew_action", std::move(args));
    EXPECT_EQ(answer["ok"], true) << json::dump(answer);
    return answer["ok"] == true;
  }

  // Waits for a "crew-session" status that satisfies `pred` (the latest one counts).
  template <class F>
  bool await(F pred, std::chrono::seconds limit = 20s) {
    if (latest_ && pred(*latest_)) return true;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto line = process_->next(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) return false;
      if (keep(*line) && pred(*latest_)) return true;
    }
    return false;
  }

  const json::Value& latest() const { return *latest_; }

 private:
  bool keep(const json::Value& line) {
    if (!line.contains("event") || line["event"] != "crew-session") return false;
    latest_ = line["payload"];
    return true;
  }

  test::TempDir dir_;
  std::unique_ptr<test::ConsoleProcess> process_;
  std::optional<json::Value> latest_;
};

json::Value action(const char* kind) {
  json::Value a = json::Value::object();
  a["kind"] = kind;
  return a;
}

bool link_open(const json::Value& s) {
  return s.is_object() && s["runtime"]["links"].size() == 1 &&
         s["runtime"]["links"][0]["open"] == true;
}

auto error_is(const char* text) {
  return [text](const json::Value& s) {
    return s.is_object() && s["runtime"]["error"] == text;
  };
}

class CrewTruthConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    crew = std::make_unique<standin::StandinCrew>(airline);
    crew->add_pilot("ann", "Ann Host", 1001);
    crew->add_pilot("bob", "Bob Copilot", 1002);
    airline.start();
  }

  standin::StandinAirline airline;
  std::unique_ptr<standin::StandinCrew> crew;
};

TEST_F(CrewTruthConsole, StationsOnTheStubSimulatorSayWhatIsTrue) {
  Station host(airline, "ann");
  Station copilot(airline, "bob");
  const json::Value created = host.call("crew_create");
  ASSERT_EQ(created["ok"], true) << json::dump(created);
  json::Value join_args = json::Value::object();
  join_args["code"] = created["value"]["session"]["code"];
  ASSERT_EQ(copilot.call("crew_join", join_args)["ok"], true);
  ASSERT_TRUE(host.await(link_open, 30s));
  ASSERT_TRUE(copilot.await(link_open, 30s));

  // Nothing is shared: both stations carry the simulator's warning, and neither claims a
  // sync, the copilot not even once the host's snapshot has reached it.
  const std::string warning = copilot.latest()["runtime"]["simWarning"].is_string()
                                  ? copilot.latest()["runtime"]["simWarning"].get<std::string>()
                                  : std::string();
  EXPECT_NE(warning.find("not shared"), std::string::npos) << json::dump(copilot.latest());
  EXPECT_EQ(host.latest()["runtime"]["simWarning"], warning);
  EXPECT_TRUE(copilot.await([](const json::Value& s) {
    return s["runtime"]["engine"]["link"]["rx_packets"].get<std::int64_t>() > 0;
  })) << "the host's packets arrive";
  for (Station* s : {&host, &copilot}) {
    EXPECT_EQ(s->latest()["runtime"]["engine"]["synced"], false) << json::dump(s->latest());
  }

  // A refusal, then another that replaces it: a fire request for a variable that is not an
  // event (the generic profile's first is a position) is refused on the copilot's station.
  ASSERT_TRUE(copilot.act(action("forceTake")));
  EXPECT_TRUE(copilot.await(error_is("only the host can do that")));
  json::Value fire = action("copilotFire");
  fire["idx"] = 0;
  ASSERT_TRUE(copilot.act(fire));
  EXPECT_TRUE(copilot.await([](const json::Value& s) {
    return s.is_object() && s["runtime"]["error"].is_string() &&
           s["runtime"]["error"].get<std::string>().find("is not an event and cannot be fired") !=
               std::string::npos;
  })) << json::dump(copilot.latest());

  // An accepted request clears the copilot's refusal. It reaches the host after anything sent
  // before it, and by then nothing of the fire request has: the host shows no error.
  ASSERT_TRUE(copilot.act(action("requestControl")));
  EXPECT_TRUE(copilot.await([](const json::Value& s) {
    return s["runtime"]["error"].is_null() &&
           s["runtime"]["engine"]["session"]["pending_request"] == 1;
  })) << json::dump(copilot.latest());
  ASSERT_TRUE(host.await([](const json::Value& s) {
    return s["runtime"]["engine"]["session"]["pending_request"] == 1;
  }));
  EXPECT_TRUE(host.latest()["runtime"]["error"].is_null()) << json::dump(host.latest());

  // The host's seat cannot be given away; the seats stay as they were.
  json::Value seat = action("setSeat");
  seat["who"] = 1;
  seat["seat"] = "HOST";
  ASSERT_TRUE(host.act(seat));
  EXPECT_TRUE(host.await(error_is("the host's seat cannot be given to another crew member")))
      << json::dump(host.latest());
  EXPECT_EQ(json::dump(host.latest()["runtime"]["engine"]["session"]["seats"]),
            R"([[0,"Host"],[1,"Copilot"]])");

  // The controls then pass as asked, and each accepted step leaves no refusal standing.
  json::Value offer = action("offerControl");
  offer["to"] = 1;
  ASSERT_TRUE(host.act(offer));
  EXPECT_TRUE(host.await([](const json::Value& s) { return s["runtime"]["error"].is_null(); }));
  ASSERT_TRUE(copilot.await([](const json::Value& s) {
    return s["runtime"]["engine"]["session"]["pending_offer"] == 1;
  }));
  ASSERT_TRUE(copilot.act(action("acceptControl")));
  for (Station* s : {&host, &copilot}) {
    EXPECT_TRUE(s->await([](const json::Value& st) {
      return st["runtime"]["engine"]["session"]["authority"] == 1 &&
             st["runtime"]["error"].is_null();
    })) << json::dump(s->latest());
  }
  // At the controls, the copilot's station still claims nothing.
  EXPECT_EQ(copilot.latest()["runtime"]["engine"]["synced"], false);

  ASSERT_EQ(host.call("crew_leave")["ok"], true);
}

}  // namespace
}  // namespace tarnel
