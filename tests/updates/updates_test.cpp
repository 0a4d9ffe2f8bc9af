// The update service against the stand-in airline's status and update routes: the notice
// and its events, the update cycle and its permit, installation, and both loops on a manual
// clock.
#include "updates/updates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "airline/client_updates.h"
#include "base/clock_manual.h"
#include "base/runtime.h"
#include "file_text.h"
#include "test_signer.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using testing::TestSigner;

// One emitted event as the ports received it. The payload is kept as JSON so that a test can
// compare it whole, and a null payload stays visible.
struct Event {
  std::string name;
  json::Value payload;
};

class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    install_dir = signer.dir() / "install";
    std::filesystem::create_directories(install_dir);
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // a test can install over it. Tests tell an install from none by this text.
    std::ofstream(install_dir / "tarnel-didad") << "old program";
    options.base_url = server.base_url();
    options.updater.public_key = signer.config_key();
    options.updater.install_path = install_dir / "tarnel-didad";
  }
  // The runtime goes first, while everything its tasks touch still exists. Left to member order,
  // the event list and its mutex would be destroyed before it, since they are declared later, and
  // a loop still running could emit into them.
  void TearDown() override { runtime.reset(); }

  // Builds a service from the current options and makes it the fixture's current one. It may be
  // called again within a test: recorded events carry over, while the status and the package slot
  // belong to the new service.
  std::shared_ptr<Updates> make() {
    UpdatesPorts ports;
    ports.emit = [this](const std::string& name, const json::Value& payload) {
      // Events arrive on the runtime's worker threads while the test thread reads the list, so
      // both sides take this lock.
      std::lock_guard lock(mu);
      events.push_back({name, payload});
    };
    ports.main_window_exists = [this] { return window.load(); };
    ports.restart_app = [this] { ++restarts; };
    ports.flight_active = [this] { return flight.load(); };
    // Null unless the test has set a gate, in which case the loops hold back their first check.
    ports.startup_gate = gate;
    updates = Updates::create(options, ports, *HttpClient::create(), clock, *runtime);
    return updates;
  }

  // Runs a coroutine on the runtime and blocks the calling thread until its result is there. Call
  // it from the test thread, not from a task, because the wait would hold up a worker. The promise
  // can be captured by reference because this frame stays until the result has been set.
  template <class T>
  T run(std::function<boost::asio::awaitable<T>()> make_task) {
    std::promise<T> done;
    auto result = done.get_future();
    runtime->spawn([&done, make_task]() -> boost::asio::awaitable<void> {
      done.set_value(co_await make_task());
    });
    return result.get();
  }
  UpdateStatus cycle() {
    // The task holds its own shared pointer, so a later make() cannot destroy the service under
    // it.
    return run<UpdateStatus>([u = updates] { return u->check_and_download(); });
  }
  std::optional<RequiredUpdate> check() {
    return run<std::optional<RequiredUpdate>>([u = updates] { return u->check_client_status(); });
  }

  // Returns copies taken under the lock, so a test can index and walk them while a loop goes on
  // emitting.
  std::vector<Event> named(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // The states in the order they were sent, which lets a test check the path of a cycle and not
  // just its end.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const Event& e : named("update-status")) out.push_back(e.payload["state"]);
    return out;
  }
  // The signature covers the package bytes together with a version text, for example
  // "version:0.4.0". The server is therefore given bytes, version and signature that agree, until
  // a test swaps one of them.
  void publish(const std::string& version, const std::string& package) {
    routes.publish(version, package, signer.sign(package, "version:" + version));
  }

  TestSigner signer;
  standin::Server server;
  standin::StandinClientUpdates routes{server};
  std::filesystem::path install_dir;
  UpdatesOptions options;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Two workers let two tasks truly overlap, which the tests of concurrent cycles and checks count
  // on.
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 2});
  std::shared_ptr<Updates> updates;
  std::mutex mu;
  std::vector<Event> events;
  std::atomic<bool> window{true};
  std::atomic<bool> flight{false};
  std::atomic<int> restarts{0};
  std::shared_ptr<StartupGate> gate;
};

TEST_F(UpdatesTest, ACycleWalksCheckingDownloadingReadyForASignedNewerPackage) {
  publish("0.4.0", "new program");
  make();
  UpdateStatus s = cycle();
  EXPECT_EQ(serialize_update_status(s), json::parse(R"({"state":"ready","version":"0.4.0"})"));
  EXPECT_EQ(states(), (std::vector<std::string>{"checking", "downloading", "ready"}));
  // Index 1 is the middle event, between checking and ready. It already names the version, because
  // the manifest has been read by then.
  EXPECT_EQ(json::dump(named("update-status")[1].payload),
            R"({"state":"downloading","version":"0.4.0"})");
  EXPECT_TRUE(updates->update_ready());

  // A waiting package: the answer is ready, nothing is asked, nothing is sent.
  EXPECT_EQ(cycle(), UpdateStatus::ready("0.4.0"));
  // Still the one request of the first cycle. The three events are also unchanged, so the second
  // cycle sent not even "checking".
  EXPECT_EQ(routes.manifest_route().calls(), 1u);
  EXPECT_EQ(states().size(), 3u);
}

// An empty key and an unreadable one must end the same way. The cycle fails before "checking" is
// sent, so two services leave just two "failed" events and no request.
TEST_F(UpdatesTest, ABuildWithoutTheUpdateKeySaysItDoesNotUpdateItselfAndAsksNothing) {
  for (const char* key : {"", "not a key"}) {
    SCOPED_TRACE(key);
    options.updater.public_key = key;
    make();
    EXPECT_EQ(cycle(), UpdateStatus::failed("This build does not update itself."));
    EXPECT_EQ(json::dump(named("update-status").back().payload),
              R"({"state":"failed","message":"This build does not update itself."})");
  }
  EXPECT_EQ(routes.manifest_route().calls(), 0u);
  EXPECT_EQ(states(), (std::vector<std::string>{"failed", "failed"}));
}

TEST_F(UpdatesTest, CyclesEndUpToDateOrFailedWithTheFixedSentence) {
  make();
  EXPECT_EQ(cycle(), UpdateStatus::up_to_date());
  EXPECT_EQ(json::dump(serialize_update_status(cycle())), R"({"state":"upToDate"})");

  // One reply for each of the next two cycles. Both are used up before the package is published
  // below.
  routes.manifest_route().enqueue(Reply::text(500, "down"));
  routes.manifest_route().enqueue(Reply::text(500, "down"));
  EXPECT_EQ(cycle(), UpdateStatus::failed("Could not check for updates. Try again later."));
  cycle();
  auto status = named("update-status");
  ASSERT_GE(status.size(), 2u);
  // Two failures in a row: the same payload twice.
  EXPECT_EQ(json::dump(status[status.size() - 1].payload),
            R"({"state":"failed","message":"Could not check for updates. Try again later."})");
  // Each failing cycle sends "checking" and then "failed". The last failure is therefore at size -
  // 1, the "checking" before it at size - 2 and the earlier failure at size - 3.
  EXPECT_EQ(status[status.size() - 1].payload, status[status.size() - 3].payload);

  // A tampered package fails the cycle and leaves the slot empty.
  publish("0.4.0", "new program");
  // Swaps the bytes after publish() has signed "new program", so the signature no longer fits what
  // is downloaded.
  routes.replace_package("evil program");
  EXPECT_EQ(cycle().state, UpdateStatus::State::failed);
  EXPECT_FALSE(updates->update_ready());
  EXPECT_EQ(states().back(), "failed");
  // The failure comes after "downloading": the manifest alone looks good, and only the fetched
  // bytes give the change away.
  EXPECT_EQ(states()[states().size() - 2], "downloading");
}

// make() accepts the address. The refusal shows up inside the cycle, after "checking", so the page
// sees a normal failed check.
TEST_F(UpdatesTest, AnUnusableEndpointFailsTheCycle) {
  options.base_url = "http://example.org";  // plain http off the local machine
  make();
  EXPECT_EQ(cycle().state, UpdateStatus::State::failed);
  EXPECT_EQ(states(), (std::vector<std::string>{"checking", "failed"}));
}

TEST_F(UpdatesTest, ACycleWhileAnotherRunsAnswersTheCurrentStatusAndAsksNothing) {
  publish("0.4.0", "new program");
  // The queued 204 is used before the published manifest, so the first cycle ends up to date
  // although 0.4.0 is on offer. The delay keeps that cycle open while the second one is tried.
  routes.manifest_route().enqueue(Reply::empty(204).with_delay(500ms));
  make();
  std::promise<UpdateStatus> first;
  auto first_done = first.get_future();
  runtime->spawn([&first, u = updates]() -> boost::asio::awaitable<void> {
    first.set_value(co_await u->check_and_download());
  });
  // Once the request has reached the server, the first cycle surely holds the permit. Without this
  // wait the second cycle might start first.
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  EXPECT_EQ(cycle(), UpdateStatus::checking());
  EXPECT_EQ(first_done.get(), UpdateStatus::up_to_date());
  EXPECT_EQ(routes.manifest_route().calls(), 1u);
}

// install_update() answers nothing on success and a sentence otherwise. The same sentence comes
// before the first download and after the install, since the slot is empty both times.
TEST_F(UpdatesTest, InstallReplacesTheProgramRestartsAndEmptiesTheSlot) {
  publish("0.4.0", "new program");
  make();
  EXPECT_EQ(updates->install_update(), "No update is ready.");
  cycle();
  EXPECT_EQ(updates->install_update(), std::nullopt);
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(test::read_file_text(install_dir / "tarnel-didad"), "new program");
  EXPECT_EQ(updates->install_update(), "No update is ready.");
}

TEST_F(UpdatesTest, AFailedInstallKeepsReadyButTheNextApplyHasNothing) {
  publish("0.4.0", "new program");
  // The folder "gone" is never created, so the download succeeds and only writing the program
  // fails.
  options.updater.install_path = install_dir / "gone" / "tarnel-didad";
  make();
  cycle();
  EXPECT_EQ(updates->install_update(),
            "The update could not be installed. It will be retried on the next launch.");
  EXPECT_EQ(restarts.load(), 0);
  // The status and the slot part ways here: the status still says ready, but the failed attempt
  // has used up the package. That is why the next cycle downloads again instead of answering from
  // the slot.
  EXPECT_EQ(updates->update_status(), UpdateStatus::ready("0.4.0"));
  EXPECT_EQ(updates->install_update(), "No update is ready.");
  // The next cycle downloads it again.
  EXPECT_EQ(cycle(), UpdateStatus::ready("0.4.0"));
  EXPECT_EQ(routes.package_route().calls(), 2u);
}

// Nothing is published, so no package ever waits and each required answer can start a cycle. That
// makes the number of manifest requests a count of cycles.
TEST_F(UpdatesTest, NoticeFollowsTheServersAnswerAndEventsOnlyOnChange) {
  make();
  // required false at the first check: nothing at all.
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_TRUE(named("update-required").empty());
  EXPECT_EQ(routes.manifest_route().calls(), 0u);

  struct Case {
    std::optional<std::string> minimum;
    std::optional<std::string> message;
    const char* payload;
  };
  // Each row differs from the one before it, so each must send an event. An absent minimum becomes
  // an empty text and an absent message the standard sentence, but a message sent as empty stays
  // empty.
  const Case cases[] = {
      {std::nullopt, std::nullopt, R"({"minimum":"","message":"A required update is available."})"},
      {"0.4.0", std::nullopt, R"({"minimum":"0.4.0","message":"A required update is available."})"},
      {"0.4.0", "", R"({"minimum":"0.4.0","message":""})"},
      {"0.4.0", "Please update.", R"({"minimum":"0.4.0","message":"Please update."})"},
  };
  std::size_t cycles = 0;
  for (const Case& c : cases) {
    routes.set_required(c.minimum, c.message);
    check();
    ++cycles;
    ASSERT_FALSE(named("update-required").empty());
    EXPECT_EQ(json::dump(named("update-required").back().payload), c.payload);
    EXPECT_EQ(routes.manifest_route().calls(), cycles);  // a cycle each time
  }
  // The same answer again: no event, but a cycle.
  const std::size_t sent = named("update-required").size();
  check();
  EXPECT_EQ(named("update-required").size(), sent);
  EXPECT_EQ(routes.manifest_route().calls(), cycles + 1);

  // null message and minimum read as absent.
  routes.status_route().enqueue(
      Reply::json(200, R"({"required":true,"minimum":null,"message":null,"extra":[1]})"));
  EXPECT_EQ(check(), (RequiredUpdate{"", "A required update is available."}));

  // Cleared: null is sent, no cycle.
  routes.set_not_required();
  // Counted just before the clearing check, so the comparison below covers that check alone.
  const std::size_t manifests = routes.manifest_route().calls();
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_TRUE(named("update-required").back().payload.is_null());
  EXPECT_EQ(routes.manifest_route().calls(), manifests);
}

// Sets up a standing notice, then feeds answers that must each be treated as no answer.
TEST_F(UpdatesTest, FailedChecksLeaveTheNoticeAndStartNothing) {
  routes.set_required("0.4.0", "Please update.");
  make();
  const RequiredUpdate standing{"0.4.0", "Please update."};
  ASSERT_EQ(check(), standing);
  const std::size_t sent = named("update-required").size();
  const std::size_t manifests = routes.manifest_route().calls();
  // Several bodies say "required":false, so accepting one would clear the notice and send a null
  // event. They fail on the status code, the content type, a missing, repeated or non-boolean
  // field, trailing text, or size: the last is valid JSON behind 70 KiB of spaces.
  const Reply failures[] = {
      Reply::text(503, "busy"),
      Reply::json(426, R"({"required":false})"),
      Reply::html(200, "<html></html>"),
      Reply::json(200, R"({"minimum":"0.4.0"})"),
      Reply::json(200, R"({"required":false,"required":false})"),
      Reply::json(200, R"({"required":"yes"})"),
      Reply::json(200, R"({"required":false} trailing)"),
      Reply::json(200, std::string(70 * 1024, ' ') + R"({"required":false})"),
  };
  for (const Reply& r : failures) {
    routes.status_route().enqueue(r);
    EXPECT_EQ(check(), standing);
  }
  EXPECT_EQ(named("update-required").size(), sent);
  EXPECT_EQ(routes.manifest_route().calls(), manifests);
  auto r = server.requests();
  // The first request is the status check that set up the notice. It carries the program's version
  // in the query and no credentials.
  EXPECT_EQ(r[0].target, "/api/client/status?version=0.3.13");
  EXPECT_FALSE(r[0].header("authorization"));
}

// The first check starts a cycle that fills the slot. The second finds the same notice and a full
// slot, so the manifest count stays at one.
TEST_F(UpdatesTest, NoCycleWhileADownloadedUpdateWaits) {
  publish("0.4.0", "new program");
  routes.set_required("0.4.0", std::nullopt);
  make();
  check();
  EXPECT_TRUE(updates->update_ready());
  check();
  EXPECT_EQ(routes.manifest_route().calls(), 1u);
}

TEST_F(UpdatesTest, OverlappingChecksLeaveTheLastEventEqualToTheStoredNotice) {
  // Answers alternate between required and not, arriving in shuffled order.
  std::atomic<int> n{0};
  // Even requests answer required, odd ones not. The delays for requests 0 to 4 are 0, 2, 4, 1 and
  // 3 ms, then repeat, so answers overtake each other.
  routes.status_route().set_handler([&n](const standin::Request&) {
    const int i = n++;
    Reply r = (i % 2 == 0) ? Reply::json(200, R"({"required":true,"message":"m"})")
                           : Reply::json(200, R"({"required":false})");
    return std::move(r).with_delay(std::chrono::milliseconds((i * 7) % 5));
  });
  make();
  for (int round = 0; round < 10; ++round) {
    constexpr int kChecks = 8;
    std::atomic<int> left{kChecks};
    std::promise<void> all;
    for (int i = 0; i < kChecks; ++i) {
      // The counter and promise are captured by reference. They belong to this round, which ends
      // only after the last of the eight checks has set the promise.
      runtime->spawn([&, u = updates]() -> boost::asio::awaitable<void> {
        co_await u->check_client_status();
        if (--left == 0) all.set_value();
      });
    }
    all.get_future().get();
    std::optional<RequiredUpdate> stored = updates->required_update();
    auto sent = named("update-required");
    // No event so far counts as null, which matches a service that has stored no notice.
    json::Value last = sent.empty() ? json::Value(nullptr) : sent.back().payload;
    EXPECT_EQ(last, stored ? serialize_required_update(*stored) : json::Value(nullptr))
        << "round " << round;
  }
}

// The clock moves only when the test says so. A sleeping loop therefore means that its pass is
// complete and its effects can be checked.
TEST_F(UpdatesTest, UpdateLoopInstallsAtStartUnlessAFlightIsActiveThenChecksEverySixHours) {
  publish("0.4.0", "new program");
  make();
  runtime->spawn([u = updates]() -> boost::asio::awaitable<void> { co_await u->update_loop(); });
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(test::read_file_text(install_dir / "tarnel-didad"), "new program");
  EXPECT_EQ(*clock->next_deadline() - clock->now(), 21600s);

  // Later cycles only download.
  clock->advance(21600s, [&] { ASSERT_TRUE(clock->wait_for_sleepers(1)); });
  EXPECT_EQ(routes.manifest_route().calls(), 2u);
  EXPECT_TRUE(updates->update_ready());
  EXPECT_EQ(restarts.load(), 1);

  // The window is gone: the loop ends after its next cycle.
  window = false;
  // No callback here, since the loop will not sleep again. The poll below gives it up to one
  // second to end.
  clock->advance(21600s);
  for (int i = 0; i < 100 && clock->sleeper_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(clock->sleeper_count(), 0u);
}

// The flight holds back only the install. The package is still downloaded and stays ready, and the
// program file keeps its old text.
TEST_F(UpdatesTest, UpdateLoopLeavesAReadyUpdateAloneDuringAFlight) {
  publish("0.4.0", "new program");
  flight = true;
  make();
  runtime->spawn([u = updates]() -> boost::asio::awaitable<void> { co_await u->update_loop(); });
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(restarts.load(), 0);
  EXPECT_EQ(updates->update_status(), UpdateStatus::ready("0.4.0"));
  EXPECT_EQ(test::read_file_text(install_dir / "tarnel-didad"), "old program");
}

TEST_F(UpdatesTest, StatusLoopChecksAtOnceThenEveryFifteenMinutesUntilTheWindowIsGone) {
  make();
  runtime->spawn([u = updates]() -> boost::asio::awaitable<void> { co_await u->status_loop(); });
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(routes.status_route().calls(), 1u);
  // One second short of the 900 s interval, so the loop must still be asleep.
  clock->advance(899s);
  EXPECT_EQ(routes.status_route().calls(), 1u);
  clock->advance(1s, [&] { ASSERT_TRUE(clock->wait_for_sleepers(1)); });
  EXPECT_EQ(routes.status_route().calls(), 2u);

  // The window is looked for after the sleep and before the next check, so the request count stays
  // at two.
  window = false;
  clock->advance(900s);
  // The wake-up found no window: no further check, nobody sleeps any more.
  for (int i = 0; i < 100 && clock->sleeper_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(clock->sleeper_count(), 0u);
  EXPECT_EQ(routes.status_route().calls(), 2u);
}

TEST_F(UpdatesTest, StartUpdatesRunsBothLoopsAndTheOneShotCheckRunsOnce) {
  make();
  updates->start_updates();
  // One sleeper for each loop, so both first passes are over.
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  EXPECT_EQ(routes.status_route().calls(), 1u);
  EXPECT_EQ(routes.manifest_route().calls(), 1u);
  updates->spawn_status_check();
  // Three requests in all: a status check and a manifest from the loops, and the one-shot status
  // check.
  ASSERT_TRUE(server.wait_for_requests(3, 5s));
  EXPECT_EQ(routes.status_route().calls(), 2u);
}

TEST_F(UpdatesTest, AtStartTheLoopsWaitForTheFirstScreenOrTwoSecondsThenCheck) {
  for (const bool opened : {true, false}) {
    SCOPED_TRACE(opened ? "opened" : "capped");
    // Each case gets its own server, clock and gate, so requests count from zero and the gate
    // starts closed.
    standin::Server fresh_server;
    fresh_server.start();
    standin::StandinClientUpdates fresh_routes{fresh_server};
    options.base_url = fresh_server.base_url();
    clock = std::make_shared<ManualClock>();
    gate = std::make_shared<StartupGate>();
    make();
    updates->start_updates();
    ASSERT_TRUE(clock->wait_for_sleepers(2));
    EXPECT_EQ(*clock->next_deadline() - clock->now(), 2s);
    EXPECT_EQ(fresh_routes.status_route().calls(), 0u);
    EXPECT_EQ(fresh_routes.manifest_route().calls(), 0u);
    // One millisecond before the cap. Opening the gate now proves that the gate itself lets the
    // loops go, while the other case moves the last millisecond.
    clock->advance(1999ms);
    EXPECT_EQ(fresh_routes.status_route().calls(), 0u);
    if (opened) {
      gate->open();
    } else {
      clock->advance(1ms);
    }
    ASSERT_TRUE(fresh_server.wait_for_requests(2, 5s));
    // Then each loop sleeps its own interval.
    for (int i = 0;
         i < 500 && (clock->sleeper_count() != 2 || *clock->next_deadline() - clock->now() != 900s);
         ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(clock->sleeper_count(), 2u);
    EXPECT_EQ(fresh_routes.status_route().calls(), 1u);
    EXPECT_EQ(fresh_routes.manifest_route().calls(), 1u);
    // A fresh runtime for the next case; this one ends the loops.
    runtime = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 2});
  }
}

}  // namespace
}  // namespace tarnel
