// Three crew runtimes, a host and two members, over real WebRTC links on 127.0.0.1: the
// links open, pings measure the round trip, the controls pass between host and member,
// and a member whose host link closes ends with the host-loss error while the host takes
// the controls back.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/select.h"
#include "crew/runtime/crew_runtime.h"
#include "crew_core/engine/null_sim.h"
#include "crew_core/profile/loader.h"
#include "link_harness.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;
using crew::MemberId;
using crew::Role;
using Predicate = std::function<bool(const RuntimeReport&)>;

struct Station {
  MemberId me = 0;
  RuntimeControl control;
};

// Builds one runtime and keeps its control end; the other end of the channels moves into the
// runtime. A failed start is recorded and returned as nullopt, since gtest's ASSERT macros return
// void and cannot be used in this function.
std::optional<Station> start_station(boost::asio::any_io_executor executor,
                                     std::shared_ptr<Clock> clock, MemberId me, Role seat) {
  auto [control, channels] = make_runtime_channels();
  RuntimeSetup setup;
  setup.me = me;
  setup.seat = seat;
  setup.profile = crew::select_profile("Generic aircraft");
  setup.sim_factory = crew::make_null_sim();
  if (me == 0) setup.listed_seats = {{1, Role::Copilot}, {2, Role::Observer}};
  setup.channels = std::move(channels);
  auto started = start_crew_runtime(executor, clock, std::move(setup));
  if (!started.ok()) {
    ADD_FAILURE() << started.error();
    return std::nullopt;
  }
  return Station{me, std::move(control)};
}

// Waits for a report that satisfies `want`; false (with a failure naming `what`) after
// `limit`.
boost::asio::awaitable<bool> report_where(Station* station, const Predicate* want, const char* what,
                                          Clock* clock, std::chrono::milliseconds limit) {
  // The deadline is fixed once, so a steady flow of reports does not extend it. What station, want
  // and clock point to must stay alive until the awaited call has finished.
  const auto deadline = clock->now() + limit;
  for (;;) {
    // The current report is tested before the deadline, so a condition that already holds succeeds
    // at once, and a wake at the deadline still gets a last look.
    std::optional<RuntimeReport> now = station->control.reports.get();
    if (now && (*want)(*now)) co_return true;
    if (clock->now() >= deadline) break;
    // The timer keeps a silent station from holding the test. When it wins, the loop goes round
    // once more and stops at the deadline check.
    auto got = co_await select(station->control.reports.next(), clock->sleep_until(deadline));
    if (got.index() == 0 && !std::get<0>(got)) break;  // the runtime has gone
  }
  auto last = station->control.reports.get();
  ADD_FAILURE() << "station " << station->me << ": " << what << " (holder "
                << (last ? last->engine.session.authority : 99) << ", offer "
                << (last && last->engine.session.pending_offer
                        ? int(*last->engine.session.pending_offer)
                        : -1)
                << ", error " << (last && last->error ? *last->error : "none") << ")";
  co_return false;
}

// The pointer leads into the report's own links, so it must not outlive the report. A null result
// means no link to that peer is listed, which the predicates test before they look at open or
// rtt_ms.
const RuntimeLinkReport* link_to(const RuntimeReport& report, MemberId peer) {
  for (const auto& link : report.links)
    if (link.peer == peer) return &link;
  return nullptr;
}

boost::asio::awaitable<void> crew_of_three(boost::asio::any_io_executor executor,
                                           std::shared_ptr<Clock> clock) {
  auto host = start_station(executor, clock, 0, Role::Host);
  auto one = start_station(executor, clock, 1, Role::Copilot);
  auto two = start_station(executor, clock, 2, Role::Observer);
  if (!host || !one || !two) co_return;

  // Each member offers a link to the host; each side hands its end to its runtime. The
  // observer joins first: a member hears of the members admitted after it.
  std::vector<std::shared_ptr<LinkHandle>> host_links;
  for (Station* member : {&*two, &*one}) {
    test::PairOptions options = test::loopback_pair();
    auto made = co_await test::make_link_pair(executor, clock, std::move(options));
    if (!made) co_return;
    // Filled in joining order: index 0 is the observer's link and index 1 that of member 1, which
    // is closed by index further down.
    host_links.push_back(made->answerer.link);
    // Each end is filed under the id of the peer at its far side: the host's end under the
    // member's id, the member's end under 0.
    RuntimeAddLink at_host{member->me, made->answerer.link, std::move(made->answerer.events)};
    host->control.orders.send(std::move(at_host));
    RuntimeAddLink at_member{0, made->offerer.link, std::move(made->offerer.events)};
    member->control.orders.send(std::move(at_member));
    // The host counts itself: 2 seats once the observer is in, then 3. Waiting for each count
    // before the next link is made keeps the joining order fixed.
    const std::size_t seats = member == &*two ? 2 : 3;
    const Predicate admitted = [seats](const RuntimeReport& r) {
      return r.engine.session.seats.size() == seats;
    };
    bool in = co_await report_where(&*host, &admitted, "admits the member", clock.get(), 40s);
    // report_where has already failed the test; this adds both ends' view of the link, with each
    // report and link checked for null because either may not exist yet.
    if (!in) {
      auto m = member->control.reports.get();
      auto h = host->control.reports.get();
      auto* ml = m ? link_to(*m, 0) : nullptr;
      auto* hl = h ? link_to(*h, member->me) : nullptr;
      ADD_FAILURE() << "member report " << (m ? "yes" : "no") << " ended " << (m && m->ended)
                    << " links " << (m ? m->links.size() : 0) << " tx "
                    << (m ? m->engine.link.tx_packets : 0) << " member link "
                    << (ml ? (ml->open ? "open" : "registered") : "none") << ", host link "
                    << (hl ? (hl->open ? "open" : "registered") : "none") << ", host rx "
                    << (h ? h->engine.link.rx_packets : 0);
      co_return;
    }
  }

  // An rtt_ms value needs a ping that was answered, so this proves traffic in both directions and
  // not just an open link.
  const Predicate host_ready = [](const RuntimeReport& r) {
    auto* a = link_to(r, 1);
    auto* b = link_to(r, 2);
    return a && b && a->open && b->open && a->rtt_ms && b->rtt_ms &&
           r.engine.session.seats.size() == 3;
  };
  bool ok = co_await report_where(&*host, &host_ready, "both links open with round trips",
                                  clock.get(), 20s);
  if (!ok) co_return;
  const Predicate member_ready = [](const RuntimeReport& r) {
    auto* h = link_to(r, 0);
    return h && h->open && h->rtt_ms && *h->rtt_ms < 1000 && !r.ended;
  };
  for (Station* member : {&*one, &*two}) {
    ok = co_await report_where(member, &member_ready, "host link open with a round trip",
                               clock.get(), 10s);
    if (!ok) co_return;
  }

  // Host -> member 1 -> host -> member 1, the observer following.
  struct Pass {
    Station* from;
    Station* to;
  };
  // The odd number of passes leaves member 1 with the controls, which the link loss below depends
  // on.
  for (Pass pass : {Pass{&*host, &*one}, Pass{&*one, &*host}, Pass{&*host, &*one}}) {
    const MemberId to = pass.to->me;
    RuntimeAction offer{RuntimeAction::Kind::OfferControl, to};
    pass.from->control.orders.send(offer);
    // The accept goes out after the receiver's own report shows the offer. An empty pending_offer
    // does not equal an id, so no separate test for a value is needed.
    const Predicate offered = [to](const RuntimeReport& r) {
      return r.engine.session.pending_offer == to;
    };
    ok = co_await report_where(pass.to, &offered, "sees the offer", clock.get(), 10s);
    if (!ok) {
      auto from = pass.from->control.reports.get();
      ADD_FAILURE() << "offer from " << pass.from->me << " to " << to << ": offer "
                    << (from->engine.session.pending_offer
                            ? int(*from->engine.session.pending_offer)
                            : -1)
                    << " holder " << from->engine.session.authority << " error "
                    << from->error.value_or("none");
      co_return;
    }
    RuntimeAction accept{RuntimeAction::Kind::AcceptControl};
    pass.to->control.orders.send(accept);
    // Both halves matter: the holder has changed and the offer is gone, so an offer seen in the
    // next pass is a new one.
    const Predicate holds = [to](const RuntimeReport& r) {
      return r.engine.session.authority == to && !r.engine.session.pending_offer;
    };
    for (Station* s : {&*host, &*one, &*two}) {
      ok = co_await report_where(s, &holds, "sees the new holder", clock.get(), 10s);
      if (!ok) co_return;
    }
    const Predicate i_hold = [](const RuntimeReport& r) { return r.engine.i_am_authority; };
    ok = co_await report_where(pass.to, &i_hold, "holds the controls", clock.get(), 10s);
    if (!ok) co_return;
    // Nobody shows a refusal after a hand-over.
    for (Station* s : {&*host, &*one, &*two}) {
      EXPECT_EQ(s->control.reports.get()->error, std::nullopt) << "station " << s->me;
    }
  }

  // The host drops the link of member 1, which holds the controls: member 1 ends with the
  // host-loss error, the host takes the controls back and member 2 hears of it.
  host_links[1]->close_link();
  const Predicate lost = [](const RuntimeReport& r) {
    return r.ended && r.error == std::string(kLostHostText);
  };
  // From here on a timeout is recorded by report_where without leaving the function, so the later
  // steps, the two stops included, still run.
  ok = co_await report_where(&*one, &lost, "ends with the host-loss error", clock.get(), 30s);
  const Predicate back_to_host = [](const RuntimeReport& r) {
    return r.engine.session.authority == 0 && r.engine.session.seats.size() == 2 && !link_to(r, 1);
  };
  ok = co_await report_where(&*host, &back_to_host, "takes the controls back", clock.get(), 10s);
  // The last pass showed member 1 as holder at the observer too, so a 0 here is news that came
  // after the loss.
  const Predicate host_holds = [](const RuntimeReport& r) {
    return r.engine.session.authority == 0 && !r.ended;
  };
  ok = co_await report_where(&*two, &host_holds, "hears the host holds them", clock.get(), 10s);

  // Stop: the last report has ended true and still lists the links it had.
  two->control.orders.send(RuntimeStop{});
  // The empty error tells this end from a lost host, so the observer is stopped while the host is
  // still running.
  const Predicate stopped = [](const RuntimeReport& r) {
    return r.ended && !r.error && link_to(r, 0);
  };
  ok = co_await report_where(&*two, &stopped, "ends on Stop", clock.get(), 10s);
  host->control.orders.send(RuntimeStop{});
  const Predicate ended = [](const RuntimeReport& r) { return r.ended; };
  ok = co_await report_where(&*host, &ended, "ends on Stop", clock.get(), 10s);
}

TEST(CrewRuntimeLoopbackTest, ThreeStationsPassTheControlsAndLoseAMember) {
  auto& rt = test::link_runtime();
  // The links are real, so the runtimes and the deadlines run on the system clock and not on a
  // manual one.
  test::run_scenario(rt, crew_of_three(rt.executor(), std::make_shared<SystemClock>()), 90s);
}

}  // namespace
}  // namespace tarnel
