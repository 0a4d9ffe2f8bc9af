// The crew records read from the server, the status and action records of the page, the
// join code as sent, and the runtime's bounded command queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/json_reader.h"
#include "base/runtime.h"
#include "compiled_locale.h"
#include "crew/manager/command_queue.h"
#include "crew/manager/crew_action.h"
#include "crew/manager/crew_endpoints.h"
#include "crew/manager/crew_runtime_launcher.h"
#include "crew/manager/crew_session_manager.h"
#include "crew/manager/crew_status.h"
#include "crew_core/engine/null_sim.h"
#include "crew_core/profile/loader.h"
#include "link_harness.h"

namespace tarnel {
namespace {

// The extra text goes inside the object, before its closing brace, so it must be empty or start
// with a comma. A field already written, such as name, can be given a second time this way.
std::string member(const std::string& extra) {
  return R"({"peerId":1,"seat":"COPILOT","name":"Bob","online":true)" + extra + "}";
}

// Members is the raw text between the array's brackets, while extra lands at the end of the outer
// object and needs its own leading comma.
std::string view(const std::string& members, const std::string& extra = "") {
  return R"({"id":"s1","code":"AB12CD","state":"OPEN","aircraftTitle":"B738","profileName":"generic",)"
         R"("me":{"peerId":0,"seat":"HOST"},"authorityPeer":0,"members":[)" +
         members + R"(],"createdAt":"t")" + extra + "}";
}

TEST(CrewRecords, SessionViewReadsStrictly) {
  // The text is a std::string because each case is put together at run time; a char pointer into
  // those temporaries would dangle.
  struct Case {
    std::string text;
    bool readable;
  };
  // Unknown keys are skipped and null counts as no value, but numbers are held to their type: 1.0
  // is refused although it is whole, and 9223372036854775808 is 2^63, one more than a signed
  // 64-bit integer holds. Seat names must match in case.
  const Case cases[] = {
      {view(member(R"(,"avatar":{"x":[1]})")), true},
      {view(member(R"(,"pilotNumber":null)")), true},
      {view(member(R"(,"pilotNumber":-1)")), true},
      {view(member(R"(,"pilotNumber":1002.5)")), false},
      {view(member(R"(,"pilotNumber":1.0)")), false},
      {view(member(R"(,"pilotNumber":9223372036854775808)")), false},
      {view(R"({"peerId":1,"seat":"host","name":"B","online":true})"), false},
      {view(R"({"peerId":1,"seat":"PILOT","name":"B","online":true})"), false},
      {view(member(R"(,"name":"again")")), false},
      {view(member(""), R"(,"pirepId":null)"), true},
      {view(member(""), R"(,"state":"CLOSED")"), false},
  };
  for (const Case& c : cases) {
    // A duplicate key or a second "state" is refused by the document parser itself.
    bool readable = true;
    // Parsing and reading share one try, so a refusal by either counts as unreadable. An exception
    // of another type is not caught and fails the test.
    try {
      json::read<CrewSessionView>(json::parse(c.text));
    } catch (const json::Error&) {
      readable = false;
    }
    EXPECT_EQ(readable, c.readable) << c.text;
  }
  auto v = json::read<CrewSessionView>(json::parse(view(member(R"(,"pilotNumber":-1)"))));
  // A negative number is kept as it came, neither clamped nor taken for a missing one.
  EXPECT_EQ(v.members.at(0).pilot_number, -1);
  // The text has no pirepId at all, which reads the same as an explicit null.
  EXPECT_FALSE(v.pirep_id);

  std::string text = view(member(""));
  // 4294967296 is 2^32, one past the largest unsigned 32-bit value, and -1 would wrap to
  // 4294967295 if it were merely cast. Both must be refused, not turned into another peer's
  // number.
  for (const char* peer : {"4294967296", "-1"}) {
    std::string bad = text;
    // 17 is the length of the replaced text: 15 for the quoted key, one for the colon, one for the
    // digit. It must change with the text in view().
    bad.replace(bad.find(R"("authorityPeer":0)"), 17, std::string(R"("authorityPeer":)") + peer);
    EXPECT_THROW(json::read<CrewSessionView>(json::parse(bad)), json::Error) << peer;
  }
}

TEST(CrewRecords, MineAndSignals) {
  EXPECT_TRUE(json::read<CrewMine>(json::parse(R"({"invites":[]})")).invites.empty());
  // The session may be left out, as the line above shows, but invites may not.
  EXPECT_THROW(json::read<CrewMine>(json::parse(R"({"session":null})")), json::Error);

  // A signal of a kind this program does not know still reads, kind none, so the poll
  // cursor moves past it and the signals after it are applied.
  auto signals = json::read<CrewSignals>(
      json::parse(R"({"signals":[{"id":7,"from":1,"kind":"ping","payload":""},)"
                  R"({"id":8,"from":1,"kind":"bye","payload":""}],"session":)" +
                  view(member("")) + "}"));
  // An ASSERT, since the checks below index into the list.
  ASSERT_EQ(signals.signals.size(), 2u);
  EXPECT_FALSE(signals.signals[0].kind);
  EXPECT_EQ(signals.signals[0].id, 7);
  EXPECT_EQ(signals.signals[1].kind, SignalKind::Bye);
  // Anything else wrong in a signal still makes the whole answer unreadable.
  EXPECT_THROW(json::read<CrewSignals>(json::parse(
                   R"({"signals":[{"id":1.5,"from":1,"kind":"bye","payload":""}],"session":)" +
                   view(member("")) + "}")),
               json::Error);
}

// The id is encoded and the suffix is appended as it stands. Left bare, a slash in the id would
// begin another segment and a question mark would begin the query.
TEST(CrewRecords, SessionIdIsOneEncodedPathSegment) {
  EXPECT_EQ(crew_session_path("s-1", "/signals"), "/crew/sessions/s-1/signals");
  EXPECT_EQ(crew_session_path("a/b?c d", "/leave"), "/crew/sessions/a%2Fb%3Fc+d/leave");
  EXPECT_EQ(crew_session_path("..", ""), "/crew/sessions/%2E%2E");
}

TEST(CrewStatusRecords, WrittenWithTheirKeysInOrder) {
  CrewStatus status;
  status.session = json::read<CrewSessionView>(json::parse(view(member(""))));
  // Both the own id and the authority are 0, which is why i_am_authority is expected to be true.
  status.runtime.engine = initial_engine_status(0, 0, {{0, crew::Role::Host}});
  status.runtime.links = {{1, LinkKind::Relayed, std::nullopt, true}};
  // The positions differ from the written order: 3 comes out as varCount and 2 as version,
  // although version is written first.
  status.profile = {"Generic", "Any aircraft", 3, 2, false};
  // Comparing the dumped text pins the key order and the nulls written for absent values. Seats
  // appear in two spellings, HOST in the session and Host in the engine's pairs.
  EXPECT_EQ(
      json::dump(write_crew_status(status)),
      R"({"session":{"id":"s1","code":"AB12CD","state":"OPEN","aircraftTitle":"B738",)"
      R"("profileName":"generic","me":{"peerId":0,"seat":"HOST"},"authorityPeer":0,)"
      R"("members":[{"peerId":1,"seat":"COPILOT","name":"Bob","pilotNumber":null,"online":true}],)"
      R"("createdAt":"t","pirepId":null},"runtime":{"engine":{"session":{"me":0,"authority":0,)"
      R"("seats":[[0,"Host"]],"pending_offer":null,"pending_request":null},"i_am_authority":true,)"
      R"("synced":false,"snapped":false,"attention":[],"unavailable":[],"wx":null,)"
      R"("zulu_drift_secs":null,"link":{"rx_packets":0,"tx_packets":0,"last_rx_ms":null}},)"
      R"("links":[{"peer":1,"kind":"relayed","rttMs":null,"open":true}],"ended":false,)"
      R"("error":null,"simWarning":null},"reconnecting":false,"profile":{"name":"Generic",)"
      R"("label":"Any aircraft","version":2,"varCount":3,"generic":false}})");
}

TEST(CrewActionReader, ReadsEachKindAndRefusesBadFields) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // A missing field and an unusable one give different messages. The limits are tried one past the
  // end: 4294967296 is 2^32 for a member id, 65536 is 2^16 for idx. A copilot value may have a
  // fraction, and HOST reads as a seat here.
  const Case cases[] = {
      {R"({"kind":"setSeat","who":2,"seat":"OBSERVER","extra":1})", nullptr},
      {R"({"kind":"setSeat","who":2,"seat":"HOST"})", nullptr},
      {R"({"kind":"setSeat","who":2})", "missing field seat"},
      {R"({"kind":"setSeat","who":2,"seat":"observer"})", "invalid value for field seat"},
      {R"({"kind":"offerControl","to":4294967296})", "invalid value for field to"},
      {R"({"kind":"copilotSet","idx":65536,"value":1})", "invalid value for field idx"},
      {R"({"kind":"copilotSet","idx":3,"value":1.5})", nullptr},
      {R"({"kind":"copilotFire"})", "missing field idx"},
      {R"({"kind":"request"})", "unknown kind"},
      {R"({"to":1})", "missing field kind"},
  };
  for (const Case& c : cases) {
    auto read = read_crew_action(json::parse(c.text));
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
      EXPECT_EQ(std::get<std::string>(read), c.error) << c.text;
    } else {
      EXPECT_TRUE(std::holds_alternative<CrewAction>(read)) << c.text;
    }
  }
  auto seat = std::get<CrewAction>(
      read_crew_action(json::parse(R"({"kind":"setSeat","who":2,"seat":"OBSERVER"})")));
  EXPECT_EQ(seat.kind, CrewAction::Kind::SetSeat);
  EXPECT_EQ(seat.who, 2u);
  EXPECT_EQ(seat.seat, CrewSeat::Observer);
}

TEST(JoinCode, TrimsUnicodeSpaceAndUpperCases) {
  EXPECT_EQ(clean_join_code("  ab12cd\n"), "AB12CD");
  // Only the ends are trimmed, here an ideographic space and a no-break space; the space between
  // the letters stays.
  EXPECT_EQ(clean_join_code("\u3000x y\u00a0"), "X Y");
  EXPECT_EQ(clean_join_code("\u0085ab12cd\u0085"), "AB12CD");  // NEL is Unicode white space
  // Upper-casing may lengthen the text: the sharp s becomes two letters, so six characters give
  // seven.
  EXPECT_EQ(clean_join_code("stra\u00dfe"), "STRASSE");
  EXPECT_EQ(clean_join_code(""), "");
  EXPECT_EQ(clean_join_code(" \xff\xfe "), " \xff\xfe ");  // not UTF-8: sent as it came
}

TEST(JoinCode, SameInATurkishLocale) {
  // Locale-sensitive upper-casing would give a dotted capital I, which no code holds.
  test::CompiledLocale turkish({"tr_TR.UTF-8", "tr_TR.utf8"}, "tr_TR");
  // Without the locale in force the check below would prove nothing, so the test is skipped, not
  // passed.
  if (!turkish.active()) GTEST_SKIP() << "no tr_TR locale and localedef could not make one";
  EXPECT_EQ(clean_join_code(" ki7di9 "), "KI7DI9");
}

TEST(CommandQueue, TrySendRefusesWhenFullAndSendWaitsForRoom) {
  Runtime& rt = test::link_runtime();
  auto [tx, rx] = make_command_queue<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_FALSE(tx.try_send(3));
  // The coroutine reaches its captures through the lambda object, a temporary that lives until
  // this whole statement ends, so run_scenario must not return before the coroutine is done.
  bool ok = test::run_scenario(rt, [&, &tx = tx, &rx = rx]() -> boost::asio::awaitable<void> {
    auto first = co_await rx.receive();
    CHECK_TRUE(first && *first == 1);
    // Taking 1 left only 2 in the queue; 3 fills it again, so 4 is refused.
    CHECK_TRUE(co_await tx.send(3));  // room again
    CHECK_FALSE(tx.try_send(4));
  }());
  EXPECT_TRUE(ok);
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(tx.try_send(5));
  // A full queue refuses try_send as well, so this is what shows that destroying the receiver
  // closed the queue.
  EXPECT_TRUE(tx.is_closed());
}

TEST(CommandQueue, AShutQueueRefusesItemsAndEndsAWaitingReceive) {
  Runtime& rt = test::link_runtime();
  // With room for four, no refusal below can come from a full queue.
  auto [tx, rx] = make_command_queue<int>(4);
  EXPECT_TRUE(tx.try_send(1));
  std::atomic<bool> ended{false};
  bool ok = test::run_scenario(rt, [&, &tx = tx, &rx = rx]() -> boost::asio::awaitable<void> {
    auto first = co_await rx.receive();
    CHECK_TRUE(first && *first == 1);
    // Shut from another thread while this task waits for the next item.
    std::thread shutter([&rx] {
      // The pause gives the coroutine time to reach its second receive, with the queue empty,
      // before the shut.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      rx.shut();
    });
    auto next = co_await rx.receive();
    // Joined only after the receive: joining earlier would hold the coroutine until the queue was
    // already shut, and nothing would be waiting. A thread still joinable when destroyed would end
    // the program.
    shutter.join();
    CHECK_FALSE(next.has_value());
    CHECK_FALSE(co_await tx.send(2));
    ended = true;
  }());
  EXPECT_TRUE(ok && ended);
  EXPECT_FALSE(tx.try_send(3));
  EXPECT_TRUE(tx.is_closed());
}

// A runtime that has ended takes no more orders: its queue refuses them at once (the crew
// manager answers such an action busy) rather than keeping them where nothing reads them.
TEST(RuntimeLauncher, AnEndedRuntimesQueueRefusesOrders) {
  Runtime& rt = test::link_runtime();
  auto launch = crew_runtime_launcher(rt.executor(), std::make_shared<SystemClock>());
  // The test keeps the sending end and the runtime is given the receiving one, so what the runtime
  // does with its queue shows through tx.
  auto [tx, rx] = make_command_queue<RuntimeCommand>(kRuntimeQueueSize);
  auto [status_tx, status_rx] = make_watch<RuntimeStatus>(RuntimeStatus{});
  RuntimeStart start;
  start.me = 1;
  start.seat = CrewSeat::Copilot;
  start.profile = crew::select_profile("Boeing 737-800");
  start.sim_factory = crew::make_null_sim();
  start.commands = std::move(rx);
  start.status = std::move(status_tx);
  ASSERT_TRUE(launch(std::move(start)).ok());
  CrewAction resync;
  resync.kind = CrewAction::Kind::Resync;
  EXPECT_TRUE(tx.try_send(resync));  // a running runtime takes it
  bool ok = test::run_scenario(
      rt, [&, &tx = tx, &status_rx = status_rx]() -> boost::asio::awaitable<void> {
        RuntimeCommand stop{StopRuntime{}};  // named: see offer_link.cpp on g++ 12
        CHECK_TRUE(co_await tx.send(std::move(stop)));
        // A successful send means only that the stop was queued. Waiting for the ended status, or
        // for the watch to close, keeps the checks below from running while the runtime still
        // takes orders.
        while (auto status = co_await status_rx.next()) {
          if (status->ended) break;
        }
      }());
  ASSERT_TRUE(ok);
  EXPECT_FALSE(tx.try_send(resync));
  EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace tarnel
