// The flight service's side of the report exchange: one exchange, one pass
// of the outbox sender and the sender task itself.
#include <cstdio>
#include <limits>
#include <random>

#include "base/runtime.h"
#include "base/select.h"
#include "flight/flight_operations.h"
#include "flight/report_exchange.h"

namespace tarnel {
namespace {

// A failed read counts as an empty batch, so trouble with one kind of row does not hold back the
// other. Rows not read never reach the batch's seqs, so they stay in the outbox for a later pass.
std::vector<OutboxRow> batch_or_none(Store& store, const std::string& pirep, OutboxKind kind) {
  auto rows = store.outbox_batch(pirep, kind);
  return rows.ok() ? std::move(*rows) : std::vector<OutboxRow>{};
}

// Rows 4, 5 and 9 give "4,5,9"; no rows give "none", which keeps the log sentence whole.
std::string seq_list(const std::vector<OutboxRow>& rows) {
  std::string out;
  for (const auto& r : rows) {
    if (!out.empty()) out += ',';
    out += std::to_string(r.seq);
  }
  return out.empty() ? "none" : out;
}

// One generator serves all callers, and drawing from it changes its state, hence the mutex. The
// range is the one backoff_delay expects.
double default_backoff_factor() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_real_distribution<double>(0.5, 1.0)(gen);
}

}  // namespace

void FlightOperations::log(const std::string& line) {
  if (deps_.log) return deps_.log(line);
  std::fprintf(stderr, "tarnel: %s\n", line.c_str());
}

// send_mutex_ is held for the whole exchange, the network request included, so two callers cannot
// read and post the same rows. Callers of send_reports_locked must hold it already.
ApiResult<bool> FlightOperations::send_reports() {
  std::lock_guard send(send_mutex_);
  return send_reports_locked();
}

// Works in three steps: copy what is needed under current_mutex_, post without that lock, then
// lock again to apply the reply. True means another pass should follow soon; false also stands for
// no active flight.
ApiResult<bool> FlightOperations::send_reports_locked() {
  std::string pirep;
  Phase phase = Phase::Preflight;
  std::vector<std::string> acks;
  {
    std::lock_guard lock(current_mutex_);
    if (!current_) return false;
    pirep = current_->ctx.pirep_id;
    phase = current_->tracker.phase;
    const auto& pending = current_->pending_acks;
    // Takes the acknowledgements from the front of the list: with 70 pending, 50 go now and 20
    // wait for a later exchange.
    acks.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(pending.size(), kMaxAcksPerBatch)));
  }
  const std::vector<OutboxRow> positions = batch_or_none(*store_, pirep, OutboxKind::Position);
  const std::vector<OutboxRow> events = batch_or_none(*store_, pirep, OutboxKind::Event);
  // A full read hints at further rows. When exactly the limit was queued, this costs one extra
  // pass.
  const bool more = positions.size() == static_cast<std::size_t>(kOutboxBatchLimit) ||
                    events.size() == static_cast<std::size_t>(kOutboxBatchLimit);
  ReportBatch batch = make_report_batch(phase, positions, events, acks);
  if (!deps_.api) return fail(RequestError::network("no API client"));
  ApiResult<ReportAck> ack = decode_response<ReportAck>(deps_.api->send_request(
      ApiRequest{"POST", flight_path(pirep, "/reports"), {}, std::move(batch.body)}));

  if (!ack.ok()) {
    const RequestError& e = ack.error();
    // Errors of another kind carry no status here, so 0 sends them past both branches and the rows
    // stay queued.
    const int status = e.kind == RequestError::Kind::message ? e.status : 0;
    if (status == 404 || status == 409) {
      end_flight(pirep);
    } else if (status == 400 || status == 422) {
      // The server refuses the batch as a whole and would refuse it again;
      // the rows go, and the log keeps which ones and why.
      (void)store_->outbox_delete(batch.seqs);
      log("reports of flight " + pirep + " refused with status " + std::to_string(status) + " (" +
          format_request_error(e) + "); dropped position rows " + seq_list(positions) +
          " and event rows " + seq_list(events));
    }
    // Pending acknowledgements are still in place on this path, so a later exchange carries them
    // again.
    return fail(e);
  }

  (void)store_->outbox_delete(batch.seqs);
  // Unreadable rows were deleted with the rest, as they would fail in the same way on each pass;
  // the log keeps the reason.
  for (const auto& why : batch.unreadable) log("dropped unreadable outbox row " + why);
  {
    std::lock_guard lock(current_mutex_);
    // The lock was free during the request, so the flight may have ended or been replaced.
    // Comparing the id keeps this reply out of another flight.
    if (current_ && current_->ctx.pirep_id == pirep) {
      // Removal comes before take_uplinks, which may queue an id again; the other order would drop
      // that new acknowledgement.
      remove_acked(current_->pending_acks, acks);
      take_uplinks(*current_, ack->uplinks, ms_to_rfc3339(now_ms()));
      current_->last_report_ok_ms = now_ms();
      current_->last_error.reset();
      save_active_flight(*store_, *current_);
    }
  }
  if (ack->state == ServerFlightState::Cancelled) {
    end_flight(pirep);
  } else {
    notify_flight();
  }
  return more;
}

// An error equal to the recorded one returns early, so a repeated failure does not notify on each
// pass.
void FlightOperations::note_pass_error(const RequestError& error) {
  const std::string text = format_request_error(error);
  {
    std::lock_guard lock(current_mutex_);
    if (current_) {
      if (current_->last_error == text) return;
      current_->last_error = text;
    }
  }
  notify_flight();
}

// Once filing is set, the pass retries complete_flight instead of sending reports. The lock is
// released before either call, since send_reports takes current_mutex_ itself.
FlightOperations::SenderPass FlightOperations::sender_pass() {
  bool filing = false;
  {
    std::lock_guard lock(current_mutex_);
    if (!current_) return {};
    filing = current_->filing.has_value();
  }
  if (filing) {
    ApiResult<Completion> done = complete_flight();
    if (done.ok()) return {};
    note_pass_error(done.error());
    return {true, false};
  }
  ApiResult<bool> sent = send_reports();
  if (sent.ok()) return {false, *sent};
  note_pass_error(sent.error());
  return {true, false};
}

namespace {

// Runs without end. The parameters are taken by value because the coroutine outlives the call that
// starts it, and self keeps the service alive meanwhile.
boost::asio::awaitable<void> outbox_sender(std::shared_ptr<FlightOperations> self, Runtime* rt,
                                           std::shared_ptr<Clock> clock, Notify wake,
                                           std::function<double()> factor) {
  std::uint32_t failures = 0;
  for (;;) {
    if (failures == 0) {
      co_await select(clock->sleep_for(kQuietWait), wake.wait());
    } else {
      // Wakes are not watched during a back-off; one stays pending.
      co_await clock->sleep_for(backoff_delay(failures, factor()));
    }
    auto pass = [self] { return self->sender_pass(); };
    const FlightOperations::SenderPass outcome = co_await rt->blocking(std::move(pass));
    if (!outcome.failed) {
      failures = 0;
      // Waking itself makes the next quiet wait end at once, so a long queue drains without 15 s
      // between batches.
      if (outcome.more) wake.notify();
    } else if (failures < std::numeric_limits<std::uint32_t>::max()) {
      // The count stops at its maximum; wrapping to 0 would look like success and end the
      // back-off.
      ++failures;
    }
  }
}

}  // namespace

// The exchange lets just the first call start the task. Without a runtime the flag is not touched.
// The object must be owned by a shared_ptr, or shared_from_this throws.
void FlightOperations::start_outbox_sender() {
  if (!deps_.runtime || sender_started_.exchange(true)) return;
  std::function<double()> factor =
      deps_.backoff_factor ? deps_.backoff_factor : std::function<double()>(default_backoff_factor);
  deps_.runtime->spawn(
      outbox_sender(shared_from_this(), deps_.runtime, deps_.clock, wake_, std::move(factor)));
}

}  // namespace tarnel
