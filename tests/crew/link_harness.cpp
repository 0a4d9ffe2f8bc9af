/*
 * Lets plain GoogleTest bodies drive peer-link coroutines: run_scenario starts a task on the
 * shared runtime and blocks the test's thread until it ends or its limit passes. For a pair,
 * make_link_pair creates both links and starts two carry_signals tasks, each feeding one link's
 * signals to the other, while the event queues stay with the caller. next_event and the helpers
 * built on it then read those queues under a time limit on the given clock.
 */
#include "link_harness.h"

#include "base/select.h"
#include "crew/rtc/link_frame.h"
#include "crew/rtc/link_signalling.h"

namespace tarnel::test {

// Records a non-fatal failure, so the caller runs on and must return by itself where going on
// makes no sense. CHECK_TRUE(open) with open false reports "expected true: open".
void check(bool value, bool want, const char* text, const char* file, int line) {
  if (value == want) return;
  ADD_FAILURE_AT(file, line) << "expected " << (want ? "true" : "false") << ": " << text;
}

LinkTransportOptions loopback_only() {
  LinkTransportOptions options;
  options.local_addresses.push_back("127.0.0.1");
  return options;
}

PairOptions loopback_pair() {
  PairOptions options;
  options.offerer_transport = loopback_only();
  options.answerer_transport = loopback_only();
  return options;
}

boost::asio::awaitable<std::optional<LinkSetup>> loopback_link(
    boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock, bool offering) {
  LinkTransportOptions loopback = loopback_only();
  std::vector<CrewIceServer> no_servers;
  auto made = co_await create_peer_link(executor, clock, no_servers, offering, loopback);
  if (auto* failed = std::get_if<LinkSetupFailed>(&made)) {
    ADD_FAILURE() << failed->reason;
    co_return std::nullopt;
  }
  co_return std::move(std::get<LinkSetup>(made));
}

namespace {

// Set once link_runtime() has made the runtime.
Runtime* shared_runtime = nullptr;

// Stops the runtime's threads once every test has run, before the process's static objects
// are destroyed at exit: a worker still running a task then could read one already gone. The
// runtime itself stays, so a late handle on its executor still points at something.
class StopSharedRuntime : public ::testing::Environment {
 public:
  void TearDown() override {
    if (Runtime* rt = shared_runtime) {
      rt->stop();
      rt->join();
    }
  }
};

// Registered during static initialisation, before the tests run; GoogleTest owns the object. Its
// TearDown does nothing when no test asked for the runtime.
[[maybe_unused]] const ::testing::Environment* const kStopSharedRuntime =
    ::testing::AddGlobalTestEnvironment(new StopSharedRuntime);

}  // namespace

Runtime& link_runtime() {
  static Runtime* rt = shared_runtime = new Runtime(RuntimeOptions{4});
  return *rt;
}

// Call it from outside the runtime's threads, as it blocks. True means only that the task ended,
// not that its checks passed. A time-out does not cancel the task; the shared promise stays valid
// for its late set_value.
bool run_scenario(Runtime& rt, boost::asio::awaitable<void> task, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Captures nothing on purpose: captures would live in the lambda object, which can be gone
  // before the coroutine ends, while parameters are kept in the coroutine's frame.
  auto wrapper = [](boost::asio::awaitable<void> t,
                    std::shared_ptr<std::promise<void>> d) -> boost::asio::awaitable<void> {
    co_await std::move(t);
    d->set_value();
  };
  rt.spawn(wrapper(std::move(task), done));
  if (finished.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the scenario did not finish within " << limit.count() << " s";
    return false;
  }
  return true;
}

boost::asio::awaitable<std::optional<LinkEvent>> next_event(QueueReceiver<LinkEvent>& events,
                                                            Clock& clock,
                                                            std::chrono::milliseconds limit) {
  auto got = co_await select(events.receive(), clock.sleep_for(limit));
  if (got.index() == 0) co_return std::get<0>(std::move(got));
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<LinkEvent>> next_state_event(QueueReceiver<LinkEvent>& events,
                                                                  Clock& clock,
                                                                  std::chrono::milliseconds limit) {
  // One deadline covers all the rounds, so a stream of Data cannot stretch the wait: with a limit
  // of 2000 ms and Data after 500, the next round gets 1500. A remainder below 1 ms truncates to 0
  // and counts as a time-out.
  auto deadline = clock.now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (left.count() <= 0) co_return std::nullopt;
    auto event = co_await next_event(events, clock, left);
    if (!event || event->kind != LinkEvent::Kind::Data) co_return event;
  }
}

boost::asio::awaitable<void> keep_pinging(std::shared_ptr<LinkHandle> link,
                                          std::shared_ptr<Clock> clock, std::uint64_t first) {
  for (std::uint64_t n = first;; ++n) {
    // The shared pointer keeps the link object alive until a send is refused, so close the link to
    // end this task; it notices at its next ping.
    if (!link->link_send(kReliableSlot, frame_ping(n))) co_return;
    co_await clock->sleep_for(std::chrono::seconds(1));
  }
}

boost::asio::awaitable<void> carry_signals(QueueReceiver<LinkSignal> signals,
                                           std::weak_ptr<PeerLink> to,
                                           std::shared_ptr<SeenSignals> seen,
                                           std::shared_ptr<const SignalRewrite> rewrite) {
  while (auto signal = co_await signals.receive()) {
    // Comes before the recording, so `seen` holds what the receiver is given.
    if (rewrite) (*rewrite)(*signal);
    if (seen) {
      // The lock ends with this block: it must not be held across the co_awaits below, after which
      // the coroutine may resume on another thread.
      std::lock_guard lock(seen->mutex);
      seen->signals.push_back(*signal);
    }
    auto link = to.lock();
    if (!link) co_return;
    switch (signal->kind) {
      case SignalKind::Offer: {
        auto offer = read_session_description(signal->payload);
        CHECK_TRUE(offer.has_value());
        if (offer) {
          // Awaited before the next signal is taken, so candidates queued behind the offer are
          // applied after it.
          bool answered = co_await answer_offer(link, *offer);
          CHECK_TRUE(answered);
        }
        break;
      }
      case SignalKind::Answer: {
        auto answer = read_session_description(signal->payload);
        CHECK_TRUE(answer.has_value());
        if (answer) {
          bool accepted = co_await accept_answer(link, *answer);
          CHECK_TRUE(accepted);
        }
        break;
      }
      case SignalKind::Candidate: {
        auto candidate = read_candidate(signal->payload);
        CHECK_TRUE(candidate.has_value());
        if (candidate) co_await add_remote_candidate(link, *candidate);
        break;
      }
      case SignalKind::Bye:
        break;
    }
  }
}

boost::asio::awaitable<std::optional<LinkPair>> make_link_pair(
    boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock, PairOptions options) {
  auto answering = co_await create_peer_link(executor, clock, options.answerer_servers, false,
                                             options.answerer_transport);
  if (auto* failed = std::get_if<LinkSetupFailed>(&answering)) {
    ADD_FAILURE() << "answering link: " << failed->reason;
    co_return std::nullopt;
  }
  auto offering = co_await create_peer_link(executor, clock, options.offerer_servers, true,
                                            options.offerer_transport);
  if (auto* failed = std::get_if<LinkSetupFailed>(&offering)) {
    ADD_FAILURE() << "offering link: " << failed->reason;
    co_return std::nullopt;
  }
  LinkPair pair{std::move(std::get<LinkSetup>(offering)),
                std::move(std::get<LinkSetup>(answering))};
  // Both signal queues are moved out, which leaves the caller the links and events of the pair.
  // Only this direction gets the rewrite.
  tarnel::spawn(executor, carry_signals(std::move(pair.offerer.signals),
                                        std::weak_ptr<PeerLink>(pair.answerer.link), options.seen,
                                        options.rewrite_offerer_signals));
  tarnel::spawn(executor, carry_signals(std::move(pair.answerer.signals),
                                        std::weak_ptr<PeerLink>(pair.offerer.link), options.seen));
  co_return pair;
}

boost::asio::awaitable<bool> both_open(LinkPair& pair, Clock& clock,
                                       std::chrono::milliseconds limit) {
  // The waits run one after the other, each with the full limit, so 15 s can become almost 30.
  // Both Open events are consumed, so a second call would not see them.
  auto a = co_await next_state_event(pair.offerer.events, clock, limit);
  if (!a || a->kind != LinkEvent::Kind::Open) {
    ADD_FAILURE() << "the offering link did not open";
    co_return false;
  }
  auto b = co_await next_state_event(pair.answerer.events, clock, limit);
  if (!b || b->kind != LinkEvent::Kind::Open) {
    ADD_FAILURE() << "the answering link did not open";
    co_return false;
  }
  co_return true;
}

boost::asio::awaitable<bool> kind_becomes(LinkHandle& link, LinkKind want, Clock& clock,
                                          std::chrono::milliseconds limit) {
  auto deadline = clock.now() + limit;
  while (clock.now() < deadline) {
    if (link.link_kind() == want) co_return true;
    co_await clock.sleep_for(std::chrono::milliseconds(50));
  }
  // Catches a change during the last sleep: with a limit of 120 ms the loop looks at about 0, 50
  // and 100, and this look comes at about 150.
  co_return link.link_kind() == want;
}

}  // namespace tarnel::test
