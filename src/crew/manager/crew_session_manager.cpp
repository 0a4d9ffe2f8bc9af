/*
 * Keeps at most one crew session in a slot and turns the lobby commands into server requests, a
 * started runtime and the tasks that serve it. Create and join leave the current session, ask the
 * server on the blocking pool and then let start_session fill the slot; leave_session empties it
 * and tear_down stops what was taken out. Status flows from the runtime's watch channel through
 * watch_runtime, is built under the slot lock with a rising sequence number, and reaches the
 * listener through notify_session_listeners once that lock is released. The slot can change during
 * a wait, so code that resumes compares a serial, a generation or the session id before it touches
 * the slot again.
 */
#include "crew/manager/crew_session_manager.h"

#include <utility>

#include "api/unicode_text.h"
#include "base/runtime.h"
#include "base/select.h"
#include "base/utf8.h"
#include "crew/manager/crew_endpoints.h"
#include "crew/manager/crew_runtime_launcher.h"
#include "crew/manager/signal_post.h"
#include "crew/runtime/crew_runtime.h"
#include "crew_core/profile/loader.h"

namespace tarnel {
namespace {

constexpr const char* kNoSession = "No crew session.";
// Answers three cases in crew_action: a session that is reconnecting, a runtime that has ended,
// and a command queue that refuses the action.
constexpr const char* kBusy = "The crew session is busy; try again.";
constexpr const char* kEndedBeforeStart = "The crew session ended before it started.";
constexpr const char* kUnknownAircraft = "Unknown aircraft";

// Completes once the watched flag says true, or once its sender is gone.
boost::asio::awaitable<void> wait_aborted(WatchReceiver<bool> abort) {
  // Looks at the present value first, so that a flag raised before this task first ran ends it at
  // once instead of leaving it to wait for another change.
  if (abort.get()) co_return;
  while (auto value = co_await abort.next()) {
    if (*value) co_return;
  }
}

// `keep` holds the manager for as long as the task runs.
boost::asio::awaitable<void> until_aborted(std::shared_ptr<const void> keep,
                                           WatchReceiver<bool> abort,
                                           boost::asio::awaitable<void> task) {
  // Only marks the parameter as used: a coroutine's frame holds its parameters until it finishes,
  // and that is what keeps the manager alive.
  static_cast<void>(keep);
  co_await select(std::move(task), wait_aborted(std::move(abort)));
}

// The number is carried over unchanged, so CrewSeat and crew::Role must give the same seat the
// same value; reordering one enum alone would silently swap seats.
crew::Role role_of(CrewSeat seat) {
  return static_cast<crew::Role>(seat);
}

}  // namespace

std::string clean_join_code(std::string_view code) {
  // The same in every locale: a Turkish one must not turn an "i" of the code into a dotted
  // capital, which no code holds.
  if (!is_valid_utf8(code)) return std::string(code);
  // For example " ab12cd " becomes "AB12CD".
  return trim_and_upper_case(code);
}

CrewSessionManager::CrewSessionManager(CrewManagerConfig config) : config_(std::move(config)) {
  // Tests config_, not the parameter, which has already been moved from. The default launcher gets
  // the same executor and clock as the manager's own tasks.
  if (!config_.launch_runtime) {
    config_.launch_runtime = crew_runtime_launcher(config_.executor, config_.clock);
  }
}

// The manager must be owned by a shared_ptr, as it is here: its tasks call shared_from_this(),
// which throws on an object that no shared_ptr owns.
std::shared_ptr<CrewSessionManager> make_crew_session_manager(CrewManagerConfig config) {
  return std::make_shared<CrewSessionManager>(std::move(config));
}

// --- status ----------------------------------------------------------------------------

void CrewSessionManager::set_session_listener(std::shared_ptr<const SessionListener> listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

// The last status handed to notify_session_listeners, not a fresh one. It is none before the first
// session and after a leave without a reason; a session ended with a reason stays readable here as
// ended.
std::optional<CrewStatus> CrewSessionManager::crew_status_snapshot() {
  std::lock_guard lock(last_mutex_);
  return last_status_;
}

std::optional<std::string> CrewSessionManager::sim_warning() {
  // Callers that arrive during the first question wait for it, and the field is only read
  // afterwards, so it needs no lock of its own. A none caused by a failed step is kept as well and
  // not asked again.
  std::call_once(sim_warning_once_, [this] { sim_warning_ = ask_sim_warning(); });
  return sim_warning_;
}

// Each step that fails gives none, so a missing warning can also mean that no interface could be
// made. The interface made here lives only for this question.
std::optional<std::string> CrewSessionManager::ask_sim_warning() const {
  if (!config_.sim_factory) return std::nullopt;
  // Asked of an interface for the generic profile, as no aircraft is chosen yet.
  const std::optional<std::string> text = crew::embedded_profile_text("generic");
  if (!text) return std::nullopt;
  auto generic = crew::load_profile(*text);
  if (!generic) return std::nullopt;
  auto sim = config_.sim_factory(std::move(generic).value());
  if (!sim.ok()) return std::nullopt;
  return (*sim)->sim_warning();
}

// Two threads may build statuses 7 and 8 and arrive here in the order 8, 7; the 7 is then dropped,
// so that neither the snapshot nor the listener steps back in time.
void CrewSessionManager::notify_session_listeners(std::optional<CrewStatus> status,
                                                  std::uint64_t sequence) {
  {
    std::lock_guard lock(last_mutex_);
    if (sequence < last_sequence_) return;  // built before the status already kept
    last_sequence_ = sequence;
    last_status_ = status;
  }
  // The order is checked again because another thread may have passed between the two locks. The
  // listener runs under this lock, which keeps deliveries in sequence; it must not call
  // set_session_listener or publish a status on the same thread, as the mutex is not recursive.
  std::lock_guard lock(listener_mutex_);
  if (sequence < delivered_sequence_) return;
  delivered_sequence_ = sequence;
  if (listener_) (*listener_)(status);
}

// The caller holds slot_mutex_. The sequence number is taken under that same lock, so the order of
// the numbers is the order in which the statuses saw the slot.
CrewStatus CrewSessionManager::build_status_locked(SessionState& s, const RuntimeStatus& runtime) {
  CrewStatus status;
  status.runtime = runtime;
  status.session = s.session_view;
  status.profile = profile_info(s.aircraft_profile);
  status.reconnecting = s.reconnecting;
  status.sequence = ++status_sequence_;
  return status;
}

std::optional<CrewStatus> CrewSessionManager::publish_status() {
  std::optional<CrewStatus> status;
  {
    std::lock_guard lock(slot_mutex_);
    if (!slot_) return std::nullopt;
    WatchReceiver<RuntimeStatus> rx = slot_->status_rx;
    status = build_status_locked(*slot_, rx.get());
  }
  // Handed on after the slot lock is released, so a listener may call back into methods that take
  // it, such as crew_action.
  notify_session_listeners(status, status->sequence);
  return status;
}

void CrewSessionManager::publish_error_status(const std::string& text) {
  std::optional<CrewStatus> status;
  {
    std::lock_guard lock(slot_mutex_);
    if (!slot_) return;
    WatchReceiver<RuntimeStatus> rx = slot_->status_rx;
    RuntimeStatus runtime = rx.get();
    // The text goes into a copy of the runtime's status only, so the next status built from the
    // runtime itself no longer carries it.
    runtime.error = text;
    status = build_status_locked(*slot_, runtime);
  }
  notify_session_listeners(status, status->sequence);
}

void CrewSessionManager::update_links_status(const RuntimeStatus& runtime,
                                             std::uint64_t generation) {
  std::optional<CrewStatus> status;
  {
    std::lock_guard lock(slot_mutex_);
    // Checked again although watch_runtime has just done so: the slot lock was released in
    // between, and a status of an old runtime must not be shown as the new one's.
    if (!slot_ || slot_->generation != generation) return;
    status = build_status_locked(*slot_, runtime);
  }
  notify_session_listeners(status, status->sequence);
}

boost::asio::awaitable<void> CrewSessionManager::watch_runtime(WatchReceiver<RuntimeStatus> rx,
                                                               std::uint64_t generation) {
  while (auto status = co_await rx.next()) {
    bool lost_host = false;
    std::uint64_t serial = 0;
    {
      std::lock_guard lock(slot_mutex_);
      // A watcher belongs to one runtime, not to the slot: once another generation is there, what
      // is left in its channel concerns nobody and the watcher ends.
      if (!slot_ || slot_->generation != generation) co_return;
      // Only a station other than the host reconnects, and only when the runtime ended with
      // exactly this text. Any other end goes on below and reaches the listener as an ended
      // status.
      lost_host =
          status->ended && status->error == kLostHostText && slot_->own_seat != CrewSeat::Host;
      serial = slot_->serial;
    }
    // The ended status is not handed on in this case; the serial lets the reconnection tell
    // whether the slot still holds the session that lost its host.
    if (lost_host) {
      // Its own task: this watcher ends with the session's tasks, while the reconnection may
      // itself leave the session.
      spawn(config_.executor, reconnect_session(serial));
      co_return;
    }
    report_relayed(status->links);
    update_links_status(*status, generation);
  }
}

void CrewSessionManager::report_relayed(const std::vector<LinkStatus>& links) {
  std::string session_id;
  {
    std::lock_guard lock(slot_mutex_);
    if (!slot_ || slot_->relay_reported) return;
    bool relayed = false;
    for (const LinkStatus& l : links) relayed = relayed || l.kind == LinkKind::Relayed;
    if (!relayed) return;
    // Set before the request is sent, so a session reports a relayed link at most once, even if
    // the request fails. The task below ignores the answer.
    slot_->relay_reported = true;
    session_id = slot_->session_view.id;
  }
  auto api = config_.api;
  BlockingPool* pool = config_.blocking;
  spawn(config_.executor, [api, pool, session_id]() -> boost::asio::awaitable<void> {
    auto call = [api, session_id] { return send_link_kind(*api, session_id, true); };
    co_await run_blocking(*pool, std::move(call));
  });
}

// --- session life ----------------------------------------------------------------------

void CrewSessionManager::spawn_session_task(const WatchSender<bool>& abort,
                                            boost::asio::awaitable<void> task) {
  // shared_from_this() is evaluated here, before the task first runs, so the manager cannot go
  // away between the spawn and the task's start.
  spawn(config_.executor, until_aborted(shared_from_this(), abort.subscribe(), std::move(task)));
}

std::vector<std::pair<MemberId, crew::Role>> CrewSessionManager::listed_seats(
    const CrewSessionView& view) {
  std::vector<std::pair<MemberId, crew::Role>> seats;
  seats.reserve(view.members.size());
  for (const CrewMemberView& m : view.members) seats.emplace_back(m.peer_id, role_of(m.seat));
  return seats;
}

Result<CrewSessionManager::SpawnedRuntime, std::string> CrewSessionManager::spawn_runtime(
    const CrewSessionView& view, CrewSeat seat, crew::Profile profile) {
  // The host station is member 0 in every engine, whatever number the server gave it.
  const MemberId me = seat == CrewSeat::Host ? 0 : view.me.peer_id;
  // The first picture, used until the runtime reports: a member with peer id 3 starts with (0,
  // Host) and (3, its own seat), the host with (0, Host) alone. Member 0 holds the authority in
  // both cases.
  std::vector<std::pair<MemberId, crew::Role>> seats;
  MemberId holder = 0;
  if (seat != CrewSeat::Host) seats.emplace_back(0, crew::Role::Host);
  seats.emplace_back(me, role_of(seat));
  RuntimeStatus first;
  first.engine = initial_engine_status(me, holder, seats);
  first.authority = holder;
  first.seats = seats;
  auto [commands_tx, commands_rx] = make_command_queue<RuntimeCommand>(kRuntimeQueueSize);
  // The channel starts with a value, so a status can be built from it before the runtime has
  // published anything.
  auto [status_tx, status_rx] = make_watch<RuntimeStatus>(first);
  auto started = config_.launch_runtime(RuntimeStart{me, seat, std::move(profile),
                                                     config_.sim_factory, listed_seats(view),
                                                     std::move(commands_rx), std::move(status_tx)});
  if (!started.ok()) return fail(std::move(started).error());
  return SpawnedRuntime{std::move(commands_tx), std::move(status_rx)};
}

boost::asio::awaitable<Result<CrewStatus, std::string>> CrewSessionManager::start_session(
    CrewSessionView view, crew::Profile profile, CrewSeat own_seat) {
  // 1. The runtime.
  auto spawned = spawn_runtime(view, own_seat, profile);
  if (!spawned.ok()) co_return fail(std::move(spawned).error());
  RuntimeCommands commands_tx = std::move(spawned->commands);
  WatchReceiver<RuntimeStatus> status_rx = std::move(spawned->status_rx);

  // 2.-4. Generation, stop flag, the slot.
  const std::uint64_t generation = ++generation_counter_;
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto session = std::make_shared<SessionState>();
  session->session_view = std::move(view);
  session->aircraft_profile = std::move(profile);
  session->commands = commands_tx;
  session->status_rx = status_rx;
  session->stop_flag = stop_flag;
  session->generation = generation;
  session->own_seat = own_seat;
  auto [abort_tx, abort_rx] = make_watch<bool>(false);
  session->abort = abort_tx;
  std::shared_ptr<SessionState> replaced;
  std::uint64_t serial;
  {
    // Swapping the slot and taking the serial under one lock means that no other task can see the
    // new session without its serial. The old one is stopped after the lock is released, as
    // tear_down waits.
    std::lock_guard lock(slot_mutex_);
    replaced = std::move(slot_);
    serial = ++serials_;
    session->serial = serial;
    slot_ = session;
  }
  // A session still in the slot would go on running unseen: stop it for good.
  if (replaced) co_await tear_down(std::move(replaced), false);

  // 5. The watcher and the signalling loop.
  spawn_session_task(abort_tx, watch_runtime(status_rx, generation));
  spawn_session_task(abort_tx, session_loop(serial, stop_flag));

  // 7. The link to the host.
  if (own_seat != CrewSeat::Host) {
    if (auto failure = co_await connect_to_host(serial)) {
      // The server already counts this station in, so the failed start is announced as a leave.
      // The serial keeps it from taking out another session that came into the slot during the
      // wait.
      co_await leave_session(std::nullopt, true, serial);
      co_return fail(*failure);
    }
  }

  // 8. The first status.
  {
    std::lock_guard lock(slot_mutex_);
    // The session may have been left while the link was being made. Without this check
    // publish_status would return the status of whichever session is there now.
    if (!slot_ || slot_->serial != serial) co_return fail(std::string(kEndedBeforeStart));
  }
  auto status = publish_status();
  if (!status) co_return fail(std::string(kEndedBeforeStart));
  co_return std::move(*status);
}

// Expects a session already taken out of the slot. The stop flag and the abort come first, so that
// the session's own tasks are told to end before its links are closed and its runtime stopped.
boost::asio::awaitable<void> CrewSessionManager::tear_down(std::shared_ptr<SessionState> session,
                                                           bool announce) {
  session->stop_flag->store(true);
  session->abort.send(true);
  // Without links no task would ever count down to zero, and the wait below would last the whole
  // deadline.
  if (announce && !session->peer_links.empty()) {
    // Every "bye" at once, all under one deadline: a server that does not answer holds the
    // leave up for that long at most.
    SignalPoster poster{config_.api, config_.blocking, config_.clock};
    const auto deadline = config_.clock->now() + config_.bye_deadline;
    // Starts at the number of links; with three, the tasks bring it to 2, 1 and 0, and the last
    // one wakes the wait. It is shared because a task may still be finishing when the wait gives
    // up.
    auto left = std::make_shared<std::atomic<std::size_t>>(session->peer_links.size());
    Notify all_done;
    auto clock = config_.clock;
    for (const auto& [member, link] : session->peer_links) {
      auto id = session->session_view.id;
      MemberId to = member;
      spawn(config_.executor,
            [poster, id, to, deadline, left, all_done, clock]() -> boost::asio::awaitable<void> {
              co_await select(post_signal(poster, id, to, SignalKind::Bye, ""),
                              clock->sleep_until(deadline));
              if (--*left == 0) all_done.notify();
            });
    }
    co_await select(all_done.wait(), config_.clock->sleep_until(deadline));
  }
  for (auto& [member, link] : session->peer_links) link->close_link();
  // The stop travels through the same queue as the pilot's actions, behind those already accepted.
  RuntimeCommand stop{StopRuntime{}};
  co_await session->commands.send(std::move(stop));
}

boost::asio::awaitable<std::optional<std::string>> CrewSessionManager::leave_session(
    std::optional<std::string> reason, bool announce, std::optional<std::uint64_t> only_serial) {
  std::shared_ptr<SessionState> session;
  std::optional<CrewStatus> final_status;
  std::uint64_t sequence;
  {
    std::lock_guard lock(slot_mutex_);
    // Another session, or none, means that the one asked for is already gone; the answer is then
    // the same none as for a successful leave.
    if (only_serial && (!slot_ || slot_->serial != *only_serial)) co_return std::nullopt;
    // From here on the slot is empty, so crew_action answers that there is no session and status
    // builders find nothing, while the teardown goes on with its own pointer.
    session = std::move(slot_);
    if (session && reason) {
      WatchReceiver<RuntimeStatus> rx = session->status_rx;
      RuntimeStatus runtime = rx.get();
      runtime.ended = true;
      runtime.error = reason;
      // Every link is closed with the session: an ended session lists none.
      runtime.links.clear();
      session->reconnecting = false;
      final_status = build_status_locked(*session, runtime);
    }
    // The number is taken now though the notice goes out only after the teardown. If this takes 12
    // and a new session publishes 13 meanwhile, the late 12 is dropped and does not hide the new
    // session.
    sequence = final_status ? final_status->sequence : ++status_sequence_;
  }
  if (!session) {
    // Without a reason, listeners are told that there is no session even if there was none; with a
    // reason there is nothing to mark as ended, so nothing is sent.
    if (!reason) notify_session_listeners(std::nullopt, sequence);
    co_return std::nullopt;
  }
  co_await tear_down(session, announce);
  std::optional<std::string> result;
  if (announce) {
    auto api = config_.api;
    auto id = session->session_view.id;
    auto call = [api, id] { return send_leave(*api, id); };
    auto answer = co_await run_blocking(*config_.blocking, std::move(call));
    // A failed request is only reported: the session has already been stopped on this station and
    // does not come back.
    if (!answer.ok()) result = format_request_error(answer.error());
  }
  notify_session_listeners(final_status, sequence);
  co_return result;
}

// --- the pilot's actions and the flight report -----------------------------------------

std::optional<std::string> CrewSessionManager::crew_action(const CrewAction& action) {
  // The lock is held from the checks to the send, so the session cannot be swapped in between.
  // Nothing here waits: a queue without room refuses the action at once.
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return std::string(kNoSession);
  // While the session reconnects, or once its runtime has ended, no runtime would carry the
  // action out: it is refused, not answered as sent and then lost.
  if (slot_->reconnecting) return std::string(kBusy);
  WatchReceiver<RuntimeStatus> rx = slot_->status_rx;
  if (rx.get().ended) return std::string(kBusy);
  if (!slot_->commands.try_send(action)) return std::string(kBusy);
  return std::nullopt;
}

void CrewSessionManager::attach_crew_pirep(std::optional<std::string> pirep_id) {
  if (!pirep_id) return;
  std::string session_id;
  {
    std::lock_guard lock(slot_mutex_);
    if (!slot_ || slot_->own_seat != CrewSeat::Host) return;
    const CrewSessionView& view = slot_->session_view;
    // Nothing is sent when the session already has this PIREP, when this same id has failed
    // before, or while a request is under way. A different id is tried again after a failure.
    if (view.state != CrewSessionState::Open || view.pirep_id == pirep_id ||
        slot_->failed_pirep == pirep_id || slot_->pirep_posting) {
      return;
    }
    // Raised under the same lock as the checks, so two calls close together start one request
    // only.
    slot_->pirep_posting = true;
    session_id = view.id;
  }
  spawn(config_.executor, post_crew_pirep(session_id, *pirep_id));
}

boost::asio::awaitable<void> CrewSessionManager::post_crew_pirep(std::string session_id,
                                                                 std::string pirep_id) {
  auto self = shared_from_this();
  auto api = config_.api;
  auto call = [api, session_id, pirep_id] { return send_crew_pirep(*api, session_id, pirep_id); };
  auto answer = co_await run_blocking(*config_.blocking, std::move(call));
  {
    std::lock_guard lock(slot_mutex_);
    // The session may have been left or replaced during the request; its answer must not overwrite
    // another session's view.
    if (!slot_ || slot_->session_view.id != session_id) co_return;
    slot_->pirep_posting = false;
    if (!answer.ok()) {
      // Remembers the refused id, so that repeated calls with it do not send the request again and
      // again.
      slot_->failed_pirep = pirep_id;
      co_return;
    }
    slot_->session_view = std::move(*answer);
  }
  publish_status();
}

std::string CrewSessionManager::aircraft_title() const {
  std::optional<std::string> title =
      config_.aircraft_title ? config_.aircraft_title() : std::nullopt;
  // A missing callback, no title and an empty title all give the same fallback, so select_profile
  // is always asked with some text.
  return title && !title->empty() ? *title : std::string(kUnknownAircraft);
}

// --- the lobby commands ----------------------------------------------------------------

void CrewSessionManager::crew_create(std::optional<std::string> pirep_id,
                                     std::vector<std::int64_t> invites, CrewStatusDone done) {
  auto self = shared_from_this();
  spawn(config_.executor, [self, pirep_id, invites, done]() -> boost::asio::awaitable<void> {
    // No guard object releases the lobby: a new early return in this task must call unlock()
    // itself, or later lobby operations would wait forever.
    co_await self->lobby_.lock();
    const std::string title = self->aircraft_title();
    std::optional<std::string> pirep = pirep_id;
    // An id given by the caller wins; the active flight is asked only when there is none.
    if (!pirep && self->config_.active_pirep) pirep = self->config_.active_pirep();
    // The old session is left before the server is asked for a new one, so a failed create ends
    // with no session. A failure of the leave itself does not stop the create.
    co_await self->leave_session(std::nullopt, true);
    crew::Profile profile = crew::select_profile(title);
    auto api = self->config_.api;
    auto name = profile.name;
    auto call = [api, title, name, pirep, invites] {
      return create_crew_session(*api, title, name, pirep, invites);
    };
    auto created = co_await run_blocking(*self->config_.blocking, std::move(call));
    if (!created.ok()) {
      // Unlocked before the callback, so a slow one does not hold up the next lobby operation.
      self->lobby_.unlock();
      done(fail(format_request_error(created.error())));
      co_return;
    }
    auto started =
        co_await self->start_session(std::move(*created), std::move(profile), CrewSeat::Host);
    self->lobby_.unlock();
    done(std::move(started));
  });
}

void CrewSessionManager::crew_join(std::string code, CrewStatusDone done) {
  auto self = shared_from_this();
  spawn(config_.executor, [self, code, done]() -> boost::asio::awaitable<void> {
    co_await self->lobby_.lock();
    const std::string title = self->aircraft_title();
    co_await self->leave_session(std::nullopt, true);
    crew::Profile profile = crew::select_profile(title);
    auto api = self->config_.api;
    auto name = profile.name;
    // Cleaning the code may load the Unicode library: blocking work, with the request.
    auto call = [api, code, title, name] {
      return join_crew_session(*api, clean_join_code(code), title, name);
    };
    auto joined = co_await run_blocking(*self->config_.blocking, std::move(call));
    if (!joined.ok()) {
      self->lobby_.unlock();
      done(fail(format_request_error(joined.error())));
      co_return;
    }
    // Read into its own variable first: the call below moves *joined away, and the order in which
    // arguments are evaluated is not fixed.
    const CrewSeat seat = joined->me.seat;
    auto started = co_await self->start_session(std::move(*joined), std::move(profile), seat);
    self->lobby_.unlock();
    done(std::move(started));
  });
}

void CrewSessionManager::crew_leave(CrewDone done) {
  auto self = shared_from_this();
  spawn(config_.executor, [self, done]() -> boost::asio::awaitable<void> {
    co_await self->lobby_.lock();
    // Without a session this gives none, so leaving twice is reported as a success.
    auto failure = co_await self->leave_session(std::nullopt, true);
    self->lobby_.unlock();
    done(std::move(failure));
  });
}

void CrewSessionManager::crew_invites(CrewMineDone done) {
  auto api = config_.api;
  BlockingPool* pool = config_.blocking;
  // Takes no lobby lock, as it does not touch the slot, and can run beside a create or a join. It
  // holds the API client and the pool instead of the manager, which it does not need.
  spawn(config_.executor, [api, pool, done]() -> boost::asio::awaitable<void> {
    auto call = [api] { return fetch_my_crew_sessions(*api); };
    auto mine = co_await run_blocking(*pool, std::move(call));
    if (mine.ok()) {
      done(std::move(*mine));
    } else {
      done(fail(format_request_error(mine.error())));
    }
  });
}

}  // namespace tarnel
