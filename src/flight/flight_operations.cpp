/*
 * Holds one active flight in memory, with a saved copy in the store, and moves it along as
 * simulator samples arrive. Each sample steps the tracker under current_mutex_, and the resulting
 * events and positions go to the outbox with the saved flight; waking the sender and telling the
 * listener wait until that lock is released. A start asks the simulator, then the server, and
 * fills the slot last, while end_flight empties it again. Crew presence runs beside this under its
 * own locks and rests while a flight is held.
 */
#include "flight/flight_operations.h"

#include "base/runtime.h"
#include "flight/flight_start.h"
#include "flight/position.h"
#include "flight/start_request.h"
#include "tracker/tracker_json.h"
#include "tracker/tracker_step.h"

namespace tarnel {
namespace {

constexpr std::int64_t kAirborneIntervalMs = 15000;
constexpr std::int64_t kGroundIntervalMs = 30000;
constexpr std::int64_t kSaveIntervalMs = 5000;

// An urgent event brings a position report forward, whatever the interval says. During a pause it
// sends no position but still wakes the sender.
bool urgent(EventCode code) {
  switch (code) {
    case EventCode::Out:
    case EventCode::Off:
    case EventCode::On:
    case EventCode::In:
    case EventCode::Diversion:
    case EventCode::Crash:
      return true;
    default:
      return false;
  }
}

std::int64_t position_interval(const Tracker& t) {
  switch (t.phase) {
    case Phase::Climb:
    case Phase::Cruise:
    case Phase::Descent:
    case Phase::Approach:
    case Phase::GoAround:
      return kAirborneIntervalMs;
    case Phase::Takeoff:
      // Until the off mark exists the aircraft is still rolling, so Takeoff keeps the 30 s ground
      // interval; with the mark it reports every 15 s.
      return t.oooi.off ? kAirborneIntervalMs : kGroundIntervalMs;
    default:
      return kGroundIntervalMs;
  }
}

constexpr const char* kFlightInProgress = "A flight is already in progress.";
constexpr const char* kConnectSimulator = "Connect your simulator to start.";

}  // namespace

bool interval_passed(std::int64_t now, std::int64_t since, std::int64_t interval) {
  std::int64_t diff = 0;
  // A difference too large for 64 bits counts as passed. Otherwise the exact boundary counts too:
  // since 1000, now 16000 and interval 15000 give 15000, which is enough.
  if (__builtin_sub_overflow(now, since, &diff)) return true;
  return diff < 0 || diff >= interval;
}

FlightOperations::FlightOperations(std::shared_ptr<Store> store, FlightServiceDeps deps,
                                   std::optional<ActiveFlight> loaded)
    : store_(std::move(store)), deps_(std::move(deps)), current_(std::move(loaded)) {
  // now_ms uses the clock without a check, so it has to be filled in here.
  if (!deps_.clock) deps_.clock = std::make_shared<SystemClock>();
}

std::int64_t FlightOperations::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(deps_.clock->wall_now().time_since_epoch()).count();
}

std::uint64_t FlightOperations::wakes() const {
  return wakes_.load();
}

void FlightOperations::wake_sender() {
  // The count goes up before the notification, so a thread that it wakes finds this wake already
  // counted.
  ++wakes_;
  wake_.notify();
}

bool FlightOperations::flight_active() {
  // The answer can be out of date once the lock is released. Code that fills the slot must test it
  // again under the same lock, as start_flight_body does.
  std::lock_guard lock(current_mutex_);
  return current_.has_value();
}

std::optional<FlightView> FlightOperations::flight_view() {
  std::lock_guard lock(current_mutex_);
  if (!current_) return std::nullopt;
  // Counted while the slot is held, so the number belongs to the flight shown. A store failure
  // shows as 0 queued and does not cost the caller the view.
  auto count = store_->outbox_count(current_->ctx.pirep_id);
  return make_flight_view(*current_, count.ok() ? *count : 0);
}

std::optional<StatusLineFlight> FlightOperations::status_line_flight() {
  std::lock_guard lock(current_mutex_);
  if (!current_) return std::nullopt;
  StatusLineFlight out;
  out.callsign = current_->ctx.callsign;
  out.phase_label = std::string(phase_label(current_->tracker.phase));
  if (current_->last_sample) {
    out.has_sample = true;
    out.press_alt_ft = current_->last_sample->press_alt_ft;
    out.on_ground = current_->last_sample->on_ground;
  }
  return out;
}

DepartureCheck FlightOperations::check_departure(const std::optional<SimSnapshot>& snapshot,
                                                 const std::string& dep_icao) {
  // The qualifier is needed: inside the class the plain name finds this method, which would call
  // itself without end.
  return tarnel::check_departure(snapshot, dep_icao);
}

void FlightOperations::set_flight_listener(std::shared_ptr<const FlightListener> listener) {
  // notify_flight holds this lock during the call, so setting a listener waits for a running
  // delivery. A listener must not set another one from within its own call.
  std::lock_guard lock(flight_listener_mutex_);
  flight_listener_ = std::move(listener);
}

void FlightOperations::set_crew_listener(std::shared_ptr<const CrewBannerListener> listener) {
  std::lock_guard lock(crew_listener_mutex_);
  crew_listener_ = std::move(listener);
}

void FlightOperations::start_netfeed() {
  if (!deps_.runtime || !deps_.http) return;
  // shared_from_this needs a service already owned by a shared_ptr, so this cannot be called from
  // the constructor.
  netfeed::start_netfeed(*deps_.runtime, shared_from_this(), *deps_.http, deps_.clock,
                         deps_.netfeed);
}

void FlightOperations::notify_flight() {
  // The view is taken under the listener's lock: views reach the listener in the order they
  // were taken, so the last one delivered is never older than the last change (a view taken
  // just before the flight ended must not arrive after the end's empty one).
  std::lock_guard lock(flight_listener_mutex_);
  // Locks current_mutex_ inside the listener's lock. With that order fixed, notify_flight must not
  // be called by code that holds the slot.
  std::optional<FlightView> view = flight_view();
  if (flight_listener_) (*flight_listener_)(std::move(view));
}

void FlightOperations::record_sample(const SimState& sample) {
  bool wake = false;
  bool saved = false;
  {
    std::lock_guard lock(current_mutex_);
    // Once a filing is attached the flight is frozen here: samples neither step its tracker nor
    // change its saved copy.
    if (!current_ || current_->filing) return;
    ActiveFlight& f = *current_;
    // The tracker steps first, so the interval and the phase written into the position are those
    // after this sample.
    const EventList events = tracker_step(f.tracker, sample);
    std::vector<Store::Push> rows;
    bool urgent_event = false;
    for (const auto& e : events) {
      rows.push_back({OutboxKind::Event, write_flight_event(e)});
      urgent_event = urgent_event || urgent(e.code);
    }
    const std::int64_t interval = position_interval(f.tracker);
    bool position = false;
    // A paused simulator queues no positions. Events are still queued, but a non-urgent one does
    // not wake the sender.
    if (sample.paused) {
      wake = urgent_event;
    } else if (urgent_event || f.last_position_ms == 0 ||
               interval_passed(sample.at_ms, f.last_position_ms, interval)) {
      position = true;
    }
    if (position) {
      // A position forced by an urgent event restarts the interval as well.
      f.last_position_ms = sample.at_ms;
      rows.push_back(
          {OutboxKind::Position, write_position(make_position(sample, f.tracker.phase))});
      wake = true;
    }
    f.last_sample = sample;
    // Declared out here because the store is handed a view of this string, which must outlive the
    // block that fills it.
    std::string text;
    // Any event saves the flight at once, in the same store call as its rows, so the saved tracker
    // keeps step with the events queued from it. Without events, 5 s between saves is enough.
    if (!events.empty() || interval_passed(sample.at_ms, f.last_persist_ms, kSaveIntervalMs)) {
      f.last_persist_ms = sample.at_ms;
      text = write_active_flight(f);
      saved = true;
    }
    if (!rows.empty() || saved) {
      // Store failures are dropped: the flight in memory goes on and the next
      // save writes it whole again.
      (void)store_->push_and_put(
          f.ctx.pirep_id, rows,
          saved
              ? std::optional(std::pair<std::string_view, std::string_view>(kActiveFlightKey, text))
              : std::nullopt);
    }
  }
  // Both run after the slot is released; notify_flight would otherwise lock current_mutex_ a
  // second time on this thread.
  if (wake) wake_sender();
  if (saved) notify_flight();
}

void FlightOperations::log_sim_link(bool connected, std::string_view label) {
  {
    std::lock_guard lock(current_mutex_);
    if (!current_) return;
    EventList events;
    const std::string l(label);
    if (connected) {
      // A link change comes without a sample, so the event is stamped with the wall clock.
      log_event(current_->tracker, events, EventCode::SimConnected, now_ms(), "Connected to " + l);
    } else {
      log_event(current_->tracker, events, EventCode::SimDisconnected, now_ms(),
                "Lost connection to " + l);
    }
    std::vector<Store::Push> rows;
    for (const auto& e : events) rows.push_back({OutboxKind::Event, write_flight_event(e)});
    const std::string text = write_active_flight(*current_);
    (void)store_->push_and_put(
        current_->ctx.pirep_id, rows,
        std::pair<std::string_view, std::string_view>(kActiveFlightKey, text));
  }
  notify_flight();
}

void FlightOperations::end_flight(const std::string& pirep_id) {
  {
    std::lock_guard lock(current_mutex_);
    const bool held = current_ && current_->ctx.pirep_id == pirep_id;
    // Worked out before the reset, which would make every slot look empty. If the slot holds
    // another flight, both flags are false and the saved copy stays, since it belongs to that
    // flight.
    const bool empty = !current_;
    if (held) current_.reset();
    // Under the slot, so no save of this flight can come in between and
    // bring it back after a restart.
    (void)store_->outbox_clear(pirep_id);
    if (held || empty) (void)store_->kv_delete(kActiveFlightKey);
  }
  notify_flight();
}

std::optional<CrewBanner> FlightOperations::current_presence() {
  std::lock_guard lock(crew_mutex_);
  return crew_.banner;
}

void FlightOperations::set_crew_banner(std::optional<CrewBanner> banner) {
  // Delivered while the banner is held, as update_presence does: banners reach the listener
  // in the order they were set (the presence answer and the hub's clearing come from
  // different threads), so the last one shown is the one held.
  std::lock_guard lock(crew_mutex_);
  // An unchanged banner is not delivered again, so repeated presence answers stay quiet.
  if (crew_.banner == banner) return;
  crew_.banner = banner;
  // The listener's lock is taken inside crew_mutex_, here and in update_presence; the reverse
  // order elsewhere could deadlock.
  std::lock_guard slot(crew_listener_mutex_);
  if (crew_listener_) (*crew_listener_)(std::move(banner));
}

void FlightOperations::update_presence(const SimState& sample, const std::string& icao) {
  if (flight_active()) return;
  std::optional<SeatRole> role;
  // A role is set only for a guest whose seat role is recognised; other samples fall through to
  // the clearing step below.
  if (sample.shared_seat && sample.shared_seat->guest) role = seat_role(sample.shared_seat->role);
  if (role) {
    std::unique_lock lock(crew_mutex_);
    crew_.seat_seen_ms = sample.at_ms;
    if (!crew_.banner) {
      // A first banner with just the seat label, shown until a presence answer replaces it. It is
      // delivered directly because set_crew_banner would lock crew_mutex_ again.
      crew_.banner = CrewBanner{std::string(seat_label(*role)), {}, {}, {}, 0};
      std::lock_guard slot(crew_listener_mutex_);
      if (crew_listener_) (*crew_listener_)(crew_.banner);
    }
    if (icao.size() >= 2 && !sample.paused &&
        (crew_.last_beat_ms == 0 ||
         interval_passed(sample.at_ms, crew_.last_beat_ms, kHeartbeatMs))) {
      // Marked before sending, so a failed heartbeat also waits a full interval before the next
      // try.
      crew_.last_beat_ms = sample.at_ms;
      // The answer's handler takes crew_mutex_ through set_crew_banner, so the lock is given up
      // before the request is made.
      lock.unlock();
      presence_heartbeat(make_presence_report(sample, icao, *role));
    }
    return;
  }
  bool clear = false;
  {
    std::lock_guard lock(crew_mutex_);
    // The added 1 turns "at least" into "more than": a seat last seen exactly kSeatGoneMs ago
    // keeps its banner, one millisecond later it goes.
    clear = crew_.banner && interval_passed(sample.at_ms, crew_.seat_seen_ms, kSeatGoneMs + 1);
  }
  if (clear) set_crew_banner(std::nullopt);
}

void FlightOperations::presence_heartbeat(PresenceReport report) {
  if (!deps_.api) return;
  // A pending request does not keep the service alive; an answer that comes after its end is
  // dropped.
  std::weak_ptr<FlightOperations> weak = weak_from_this();
  deps_.api->send_request(
      {"POST", "/crew/presence", {}, report.to_json()}, [weak](ApiResponse response) {
        auto self = weak.lock();
        if (!self) return;
        ApiResult<CrewPresenceAck> ack = decode_response<CrewPresenceAck>(std::move(response));
        // A failed or unreadable answer leaves the present banner alone.
        if (ack.ok()) self->set_crew_banner(ack->banner());
      });
}

std::optional<std::string> FlightOperations::check_start_request(const json::Value& req) {
  return check_start_request_shape(req);
}

void FlightOperations::set_sim_source(SimSnapshotSource source) {
  std::lock_guard lock(sim_source_mutex_);
  sim_source_ = std::move(source);
}

std::optional<SimSnapshot> FlightOperations::sim_snapshot() {
  SimSnapshotSource source;
  {
    std::lock_guard lock(sim_source_mutex_);
    // Copied so that the source runs without the lock, and a slow one does not hold up
    // set_sim_source.
    source = sim_source_;
  }
  return source ? source() : std::nullopt;
}

void FlightOperations::start_flight(json::Value req, Responder done) {
  // The lambda's end releases start_mutex_ before done runs, so the responder may itself begin
  // another start.
  Answer answer = [&] {
    std::lock_guard serial(start_mutex_);
    return start_flight_body(req);
  }();
  done(std::move(answer));
}

Answer FlightOperations::start_flight_body(const json::Value& req_json) {
  if (flight_active()) return Answer::failure(kFlightInProgress);
  StartRequest req;
  try {
    req = read_start_request(req_json);
  } catch (const json::Error& e) {
    return Answer::failure(std::string("Invalid args for start_flight: ") + e.what());
  }
  DepartureCheck check = tarnel::check_departure(sim_snapshot(), req.dep_icao);
  if (!check.ok) return Answer::failure(check.message);
  // Read afresh for the flight itself; the simulator may have gone since the departure check,
  // hence the separate test for none.
  std::optional<SimSnapshot> snapshot = sim_snapshot();
  if (!snapshot) return Answer::failure(kConnectSimulator);
  const std::string sim_aircraft = sim_aircraft_text(snapshot->aircraft);
  if (!deps_.api) return Answer::failure(format_request_error(RequestError::network()));
  // The wait for the server happens without current_mutex_, so other calls can still read the
  // slot. A failure up to the save below leaves slot and store untouched.
  ApiResponse response = deps_.api->send_request(
      ApiRequest{"POST", "/flights", {}, flight_start_body(req, snapshot->sim, sim_aircraft)});
  if (response.error) return Answer::failure(format_request_error(*response.error));
  std::optional<FlightStarted> started;
  try {
    started = read_flight_started(*response.value);
  } catch (const json::Error&) {
    return Answer::failure(kUnexpectedResponseSentence);
  }
  ActiveFlight flight = make_started_flight(req, *started, *snapshot, sim_aircraft, now_ms());
  // The first sample only sets the tracker up; what it returns is not reported.
  (void)tracker_step(flight.tracker, snapshot->state);
  {
    // Starts are serialised, but the slot may have been filled by another
    // way in (a restored flight); it is never overwritten.
    std::lock_guard lock(current_mutex_);
    if (current_) return Answer::failure(kFlightInProgress);
    // Saved before the move, which takes the contents out of flight.
    save_active_flight(*store_, flight);
    current_ = std::move(flight);
  }
  wake_sender();
  notify_flight();
  // Both locks were free in between, so the flight may already have ended; no view then means a
  // failed start.
  std::optional<FlightView> view = flight_view();
  if (!view) return Answer::failure("Could not start tracking.");
  return Answer::success(view->to_json());
}

void FlightOperations::with_active_flight(
    const std::function<bool(netfeed::FeedFlightView*)>& visit) {
  // The visitor runs under the slot lock and must not call methods that take it. Its result is
  // ignored without a flight; with one, true saves the flight.
  std::lock_guard lock(current_mutex_);
  if (!current_) {
    visit(nullptr);
    return;
  }
  const std::string network(online_network_name(current_->ctx.network));
  netfeed::FeedFlightView view{
      current_->ctx.pirep_id,       current_->ctx.callsign,  network,
      current_->filing.has_value(), current_->tracker.phase, current_->tracker.target_alt_ft};
  if (visit(&view)) save_active_flight(*store_, *current_);
}

void FlightOperations::inspect(const std::function<void(const std::optional<ActiveFlight>&)>& f) {
  std::lock_guard lock(current_mutex_);
  f(current_);
}

OpenedFlightService open_flight_service(const std::filesystem::path& db_path,
                                        FlightServiceDeps deps) {
  // A store that does not open gives no service, only the error text. The service is built with
  // make_shared because its weak and shared self-references depend on that ownership.
  auto store = Store::open(db_path);
  if (!store.ok()) return {nullptr, store.error().message};
  std::optional<ActiveFlight> loaded = load_active_flight(**store);
  return {std::make_shared<FlightOperations>(*store, std::move(deps), std::move(loaded)), {}};
}

}  // namespace tarnel
