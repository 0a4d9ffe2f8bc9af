#include "crew/manager/crew_runtime_launcher.h"

#include <utility>

#include "crew/runtime/crew_runtime.h"
#include "crew/runtime/runtime_channels.h"

namespace tarnel {
namespace {

crew::Role role_of(CrewSeat seat) {
  return static_cast<crew::Role>(seat);
}

RuntimeAction action_of(const CrewAction& action) {
  RuntimeAction out;
  out.kind = static_cast<RuntimeAction::Kind>(action.kind);
  out.to = action.to;
  out.who = action.who;
  out.seat = role_of(action.seat);
  out.idx = action.idx;
  out.value = action.value;
  return out;
}

// The runtime reads its orders from one task and publishes from another: the status sender
// is never shared between the two, and the receiver only through its thread-safe shut().
class ManagerChannels final : public RuntimeChannels {
 public:
  ManagerChannels(CommandReceiver<RuntimeCommand> commands, WatchSender<RuntimeStatus> status)
      : commands_(std::move(commands)), status_(std::move(status)) {}

  boost::asio::awaitable<std::optional<RuntimeOrder>> next_order() override {
    std::optional<RuntimeCommand> command = co_await commands_.receive();
    if (!command) co_return std::nullopt;
    co_return runtime_order_of(std::move(*command));
  }

  // An ended runtime reads no more orders: its queue is shut with its last report, so that
  // an action sent after it is refused rather than taken and never carried out.
  void publish(const RuntimeReport& report) override {
    if (report.ended) commands_.shut();
    status_.send(runtime_status_of(report));
  }

 private:
  CommandReceiver<RuntimeCommand> commands_;
  WatchSender<RuntimeStatus> status_;
};

}  // namespace

RuntimeOrder runtime_order_of(RuntimeCommand command) {
  struct Convert {
    RuntimeOrder operator()(CrewAction& a) const { return action_of(a); }
    RuntimeOrder operator()(AddLink& a) const {
      return RuntimeAddLink{a.peer, std::move(a.link), std::move(a.events)};
    }
    RuntimeOrder operator()(RemoveLink& r) const { return RuntimeRemoveLink{r.peer}; }
    RuntimeOrder operator()(ListedSeats& s) const { return RuntimeListedSeats{std::move(s.seats)}; }
    RuntimeOrder operator()(StopRuntime&) const { return RuntimeStop{}; }
  };
  return std::visit(Convert{}, command);
}

RuntimeStatus runtime_status_of(const RuntimeReport& report) {
  RuntimeStatus status;
  status.engine = json::parse(crew::engine_status_json(report.engine));
  status.authority = report.engine.session.authority;
  status.seats = report.engine.session.seats;
  status.links.reserve(report.links.size());
  for (const RuntimeLinkReport& link : report.links) {
    status.links.push_back(LinkStatus{link.peer, link.kind, link.rtt_ms, link.open});
  }
  status.ended = report.ended;
  status.error = report.error;
  status.sim_warning = report.sim_warning;
  return status;
}

RuntimeLauncher crew_runtime_launcher(boost::asio::any_io_executor executor,
                                      std::shared_ptr<Clock> clock) {
  return [executor, clock](RuntimeStart start) -> Result<void, std::string> {
    RuntimeSetup setup;
    setup.me = start.me;
    setup.seat = role_of(start.seat);
    setup.profile = std::move(start.profile);
    setup.sim_factory = std::move(start.sim_factory);
    setup.listed_seats = std::move(start.listed_seats);
    setup.channels =
        std::make_unique<ManagerChannels>(std::move(start.commands), std::move(start.status));
    return start_crew_runtime(executor, clock, std::move(setup));
  };
}

}  // namespace tarnel
