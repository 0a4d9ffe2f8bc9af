#include "hub/sim_hub.h"

#include <mutex>

#include "base/queue.h"
#include "base/runtime.h"
#include "base/watch.h"

namespace tarnel {

struct SimHub::State {
  boost::asio::any_io_executor executor;
  SimHubOptions options;

  mutable std::mutex board_mutex;
  SimBoard board;
  std::int64_t last_tick_ms = 0;  // under board_mutex

  std::mutex stop_mutex;
  std::optional<WatchSender<bool>> stop;
  // The hub task's own way into its queue, used once at a stop to wake the task (which waits
  // on the queue alone, not on a select per message) and then dropped, so the queue still
  // ends when its sources do.
  std::optional<QueueSender<SimEvent>> wake_loop;

  // Under stop_mutex: asks the running source and hub task to end.
  void stop_locked() {
    if (stop) stop->send(true);
    if (wake_loop) wake_loop->send(SimStatusEvent{});
    wake_loop.reset();
  }

  std::mutex listener_mutex;
  Listener listener;

  // Held while a hook runs, so the hub's end can wait for it and drop them.
  std::mutex hooks_mutex;
  SimHubHooks hooks;

  SimStatus status() const {
    std::lock_guard lock(board_mutex);
    return board.status(options.nearest);
  }

  void publish() {
    SimStatus s = status();
    std::lock_guard lock(listener_mutex);
    if (listener) listener(s);
  }

  void handle(SimEvent event) {
    if (auto* st = std::get_if<SimStatusEvent>(&event)) {
      bool changed = false;
      {
        std::lock_guard lock(board_mutex);
        changed = board.on_status(st->link);
      }
      if (changed) {
        std::lock_guard lock(hooks_mutex);
        if (hooks.link_changed) {
          hooks.link_changed(st->link.state == LinkState::Connected, simulator_label(st->link.sim));
        }
      }
      publish();
    } else if (auto* id = std::get_if<SimAircraftEvent>(&event)) {
      {
        std::lock_guard lock(board_mutex);
        board.on_aircraft(id->sim, std::move(id->aircraft));
      }
      publish();
    } else if (auto* sample = std::get_if<SimSampleEvent>(&event)) {
      SimBoard::SampleOutcome outcome;
      bool tick = false;
      std::string icao;
      {
        std::lock_guard lock(board_mutex);
        outcome = board.on_sample(sample->sim, sample->state);
        if (outcome.accepted) {
          // Once a second of sample wall clock; a clock set back counts as a
          // second passed, so the front end keeps hearing of the flight.
          tick = last_tick_ms == 0 || sample->state.at_ms < last_tick_ms ||
                 sample->state.at_ms - last_tick_ms >= 1000;
          if (tick) last_tick_ms = sample->state.at_ms;
        }
        if (const SimAircraft* a = board.aircraft_of(sample->sim)) icao = a->icao;
      }
      if (!outcome.accepted) return;
      {
        std::lock_guard lock(hooks_mutex);
        if (hooks.sample) hooks.sample(sample->state, icao);
        if (tick && hooks.tick) hooks.tick();
      }
      if (tick) publish();
    }
  }
};

namespace {

boost::asio::awaitable<void> hub_loop(QueueReceiver<SimEvent> events, WatchReceiver<bool> stop,
                                      std::shared_ptr<SimHub::State> state) {
  for (;;) {
    auto event = co_await events.receive();
    // A stop is sent before the event that wakes the task for it: nothing after it is
    // handled.
    if (stop.get()) co_return;
    if (!event) co_return;  // every source has ended
    state->handle(std::move(*event));
  }
}

}  // namespace

SimHub::SimHub(boost::asio::any_io_executor executor, SimHubOptions options)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->hooks = std::move(options.hooks);
  state_->options = std::move(options);
}

SimHub::~SimHub() {
  {
    std::lock_guard lock(state_->stop_mutex);
    state_->stop_locked();
  }
  // The hub task may still be handling a message: after these, it calls nothing
  // of its owner's any more.
  {
    std::lock_guard lock(state_->listener_mutex);
    state_->listener = nullptr;
  }
  std::lock_guard lock(state_->hooks_mutex);
  state_->hooks = {};
}

void SimHub::set_listener(Listener listener) {
  std::lock_guard lock(state_->listener_mutex);
  state_->listener = std::move(listener);
}

void SimHub::start() {
  {
    std::lock_guard lock(state_->stop_mutex);
    state_->stop_locked();  // ends the earlier source and task
    state_->stop.reset();
  }
  {
    std::lock_guard lock(state_->board_mutex);
    state_->board = SimBoard{};
    state_->last_tick_ms = 0;
  }
  auto [stop_tx, stop_rx] = make_watch<bool>(false);
  auto [events_tx, events_rx] = make_queue<SimEvent>();
  start_xplane(state_->executor, state_->options.xplane_host, events_tx, stop_tx.subscribe(),
               state_->options.link);
  spawn(state_->executor, hub_loop(std::move(events_rx), std::move(stop_rx), state_));
  {
    std::lock_guard lock(state_->stop_mutex);
    state_->stop = std::move(stop_tx);
    state_->wake_loop = std::move(events_tx);
  }
  state_->publish();
}

SimStatus SimHub::status() const {
  return state_->status();
}

std::optional<SimSnapshot> SimHub::snapshot() const {
  std::lock_guard lock(state_->board_mutex);
  return state_->board.snapshot();
}

}  // namespace tarnel
