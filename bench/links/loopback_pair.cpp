/*
 * Creates two peer links in one process and plays the signalling server between them. Each end's
 * queue of signals moves into a coroutine that applies what it reads to the opposite end, so
 * offer, answer and candidates cross over without a network service. Both run on one shared
 * runtime, and the caller gets the pair back without waiting for the links to open.
 */
#include "loopback_pair.h"

#include <variant>
#include <vector>

#include "crew/rtc/link_signalling.h"

namespace tarnel::bench {
namespace {

// Ends when the queue yields nothing more or the receiving link is gone. The weak pointer keeps
// this task from prolonging that link's life. A payload that cannot be read is skipped.
boost::asio::awaitable<void> carry(QueueReceiver<LinkSignal> signals, std::weak_ptr<PeerLink> to) {
  while (auto signal = co_await signals.receive()) {
    auto link = to.lock();
    if (!link) co_return;
    if (signal->kind == SignalKind::Offer) {
      auto offer = read_session_description(signal->payload);
      if (offer) co_await answer_offer(link, *offer);
    } else if (signal->kind == SignalKind::Answer) {
      auto answer = read_session_description(signal->payload);
      if (answer) co_await accept_answer(link, *answer);
    } else if (signal->kind == SignalKind::Candidate) {
      auto candidate = read_candidate(signal->payload);
      if (candidate) co_await add_remote_candidate(link, *candidate);
    }
  }
}

}  // namespace

Runtime& bench_runtime() {
  // Never deleted, so no destructor stops the runtime at exit.
  static Runtime* rt = new Runtime(RuntimeOptions{2});  // lives as long as the process
  return *rt;
}

boost::asio::awaitable<std::optional<LoopbackPair>> make_loopback_pair(
    std::shared_ptr<Clock> clock) {
  auto executor = bench_runtime().executor();
  LinkTransportOptions loopback;
  loopback.local_addresses.push_back("127.0.0.1");
  std::vector<CrewIceServer> none;
  auto answerer = co_await create_peer_link(executor, clock, none, false, loopback);
  auto offerer = co_await create_peer_link(executor, clock, none, true, loopback);
  if (!std::holds_alternative<LinkSetup>(offerer) || !std::holds_alternative<LinkSetup>(answerer)) {
    co_return std::nullopt;
  }
  LoopbackPair pair{std::move(std::get<LinkSetup>(offerer)),
                    std::move(std::get<LinkSetup>(answerer))};
  // The signal queues are moved out here, so callers of the returned pair can use its events and
  // links but not its signals.
  tarnel::spawn(executor, carry(std::move(pair.offerer.signals), pair.answerer.link));
  tarnel::spawn(executor, carry(std::move(pair.answerer.signals), pair.offerer.link));
  co_return pair;
}

}  // namespace tarnel::bench
