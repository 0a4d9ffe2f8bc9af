// The flight service's filing, completion and cancellation.
#include "base/json_reader.h"
#include "flight/filing.h"
#include "flight/flight_operations.h"
#include "flight/record_reading.h"
#include "flight/report_exchange.h"
#include "tracker/tracker_json.h"

namespace tarnel {
namespace {

// Bounds the loop in file_flight, so that rows arriving while it sends cannot hold up the filing
// for ever.
constexpr int kMaxExchangesBeforeFiling = 10;
constexpr const char* kNoFlightToFile = "There is no active flight to file.";
constexpr const char* kSavedForLater =
    "Your report is saved and will be filed automatically when Tarnel Airlines is reachable.";
constexpr const char* kFiledReplyUnread =
    "Your report was filed, but the reply from Tarnel Airlines could not be read.";

// Tells a failure that may pass from a final refusal: 503, 408 and 429 are worth another try, 400
// is not. A sign-in failure counts only if the network caused it. The answer decides whether
// complete_flight_locked keeps the filing and which message file_flight gives.
bool retryable(const RequestError& e) {
  switch (e.kind) {
    case RequestError::Kind::network:
      return true;
    case RequestError::Kind::auth:
      return e.auth_error && e.auth_error->kind == AuthError::Kind::network;
    case RequestError::Kind::message:
      return e.status >= 500 || e.status == 408 || e.status == 429;
  }
  return false;
}

// The flight's event rows waiting in the outbox (at most one batch), in order.
std::vector<FlightEvent> waiting_events(Store& store, const std::string& pirep) {
  std::vector<FlightEvent> out;
  auto rows = store.outbox_batch(pirep, OutboxKind::Event);
  // If the outbox cannot be read, the report goes out with no events instead of failing. A row
  // that does not parse is likewise skipped, and the others are kept.
  if (!rows.ok()) return out;
  for (const auto& row : *rows) {
    try {
      out.push_back(read_flight_event(json::parse(row.json)));
    } catch (const json::Error&) {
    }
  }
  return out;
}

}  // namespace

FlightCompleted FlightCompleted::from_json(const json::Value& value) {
  const json::Value o =
      record_object(value, {"pirepId", "state", "score", "url"}, "FlightCompleted");
  json::ObjectReader r(o, "FlightCompleted");
  FlightCompleted c{r.required<std::string>("pirepId"), r.required<std::string>("state"),
                    r.required<std::int64_t>("score"), r.required<std::string>("url")};
  // Any other state makes the reply unreadable as a whole; complete_flight_locked catches this
  // error and still treats the flight as filed.
  if (c.state != "PENDING" && c.state != "ACCEPTED")
    throw json::Error("FlightCompleted", "state", "unknown state");
  return c;
}

json::Value FlightCompleted::to_json() const {
  json::Value o = json::Value::object();
  o["pirepId"] = pirep_id;
  o["state"] = state;
  o["score"] = score;
  o["url"] = url;
  return o;
}

// Takes the send lock for callers that do not hold it; file_flight already does and calls the
// locked form directly.
ApiResult<Completion> FlightOperations::complete_flight() {
  std::lock_guard send(send_mutex_);
  return complete_flight_locked();
}

// Needs send_mutex_ held by the caller. current_mutex_ is taken inside it, in short blocks only,
// and is free while requests run; keep that order of the two locks.
ApiResult<Completion> FlightOperations::complete_flight_locked() {
  std::string pirep;
  std::string callsign;
  {
    std::lock_guard lock(current_mutex_);
    if (!current_) return fail(RequestError::message(kNoFlightToFile, 404));
    if (!current_->filing) return fail(RequestError::message("Nothing to file.", 400));
    pirep = current_->ctx.pirep_id;
    callsign = current_->ctx.callsign;
  }
  // The queued reports go first: the completion ends the flight and with it
  // every row still waiting. A retryable failure leaves the filing for the
  // next pass; a refused batch is dropped by the exchange's own rule, so the
  // loop stops as soon as an exchange makes no headway.
  for (;;) {
    auto count = store_->outbox_count(pirep);
    if (!count.ok() || *count == 0) break;
    ApiResult<bool> sent = send_reports_locked();
    if (!sent.ok() && retryable(sent.error())) return fail(sent.error());
    auto after = store_->outbox_count(pirep);
    // Progress is judged by the count of rows: 120 before and 70 after goes round again, 120 and
    // 120 ends the loop.
    if (!after.ok() || *after >= *count) break;
  }
  CompleteFlight report;
  {
    std::lock_guard lock(current_mutex_);
    // The lock was free while the reports went out, so the flight may have ended or given way to
    // another. The id is compared again before its filing is copied.
    if (!current_ || current_->ctx.pirep_id != pirep)
      return fail(RequestError::message(kNoFlightToFile, 404));
    if (!current_->filing) return fail(RequestError::message("Nothing to file.", 400));
    report = *current_->filing;
  }
  // Events already taken by an exchange are not sent a second time.
  report.events = waiting_events(*store_, pirep);
  // A missing client counts as a network failure, which is retryable, so the filing stays for a
  // later pass.
  if (!deps_.api) return fail(RequestError::network("no API client"));
  ApiResponse response = deps_.api->send_request(
      ApiRequest{"POST", flight_path(pirep, "/complete"), {}, report.to_json()});
  if (response.status >= 200 && response.status <= 299) {
    // The server has filed the report, whether or not its reply reads.
    Completion done{std::nullopt, callsign};
    // An empty or unreadable reply leaves the result empty, and file_flight then tells the pilot
    // that the report was filed but the reply was not read.
    if (response.value) {
      try {
        done.result = FlightCompleted::from_json(*response.value);
      } catch (const json::Error& e) {
        log("the reply to the completion of flight " + pirep + " could not be read: " + e.what());
      }
    }
    end_flight(pirep);
    return done;
  }
  // A response with neither a 2xx status nor an error is taken as a network failure, so the filing
  // is kept.
  RequestError error =
      response.error ? std::move(*response.error) : RequestError::network("no answer");
  // After a final refusal the filing is cleared, so later passes do not post the same report again
  // and the pilot can file anew. The flight itself stays, with the reason saved in last_error.
  if (!retryable(error)) {
    std::lock_guard lock(current_mutex_);
    if (current_ && current_->ctx.pirep_id == pirep) {
      current_->filing.reset();
      current_->last_error = format_request_error(error);
      save_active_flight(*store_, *current_);
    }
  }
  notify_flight();
  return fail(std::move(error));
}

// Files the report at the pilot's command: drains the queued reports, builds and saves the filing,
// then tries to complete the flight at once. Each path that returns answers `done` once.
void FlightOperations::file_flight(std::optional<std::string> notes,
                                   std::optional<std::string> delay_code, Responder done) {
  for (int i = 0; i < kMaxExchangesBeforeFiling; ++i) {
    // Runs before the send lock is taken below. A failure here only ends the loop, as
    // complete_flight_locked tries the queue again and judges the error.
    ApiResult<bool> sent = send_reports();
    if (!sent.ok() || !*sent) break;
  }
  // The send lock stays held from building the report to the completion's
  // answer, so the sender cannot post it in between and leave this command
  // without its result.
  std::unique_lock send(send_mutex_);
  {
    std::unique_lock lock(current_mutex_);
    if (!current_) return done(Answer::failure(kNoFlightToFile));
    auto report =
        build_filing(*current_, notes, delay_code, waiting_events(*store_, current_->ctx.pirep_id));
    if (!report.ok()) return done(Answer::failure(report.error()));
    current_->filing = std::move(*report);
    // Saved before the request goes out, so the filing is in the store if the program stops while
    // waiting for the answer.
    save_active_flight(*store_, *current_);
  }
  notify_flight();
  ApiResult<Completion> completed = complete_flight_locked();
  // Released before the pilot is answered, so that `done` does not run under the send lock.
  send.unlock();
  if (completed.ok()) {
    if (!completed->result) return done(Answer::failure(kFiledReplyUnread));
    json::Value out = json::Value::object();
    out["result"] = completed->result->to_json();
    out["callsign"] = completed->callsign;
    return done(Answer::success(std::move(out)));
  }
  // A retryable failure left the filing in place, which is what makes this message true.
  if (retryable(completed.error())) return done(Answer::failure(kSavedForLater));
  done(Answer::failure(format_request_error(completed.error())));
}

// Cancels on the server first and ends the flight here only after its answer. With no flight there
// is nothing to do, and that counts as success.
void FlightOperations::cancel_flight(Responder done) {
  std::string pirep;
  {
    std::lock_guard lock(current_mutex_);
    if (!current_) return done(Answer::success());
    pirep = current_->ctx.pirep_id;
  }
  if (!deps_.api) return done(Answer::failure(format_request_error(RequestError::network())));
  ApiResponse response = deps_.api->send_request(
      ApiRequest{"POST", flight_path(pirep, "/cancel"), {}, json::Value::object()});
  // Only an error of kind message carries an HTTP status. Other errors give 0, so they cannot pass
  // for the 404 or 409 tested next.
  const int status = response.error && response.error->kind == RequestError::Kind::message
                         ? response.error->status
                         : (response.error ? 0 : response.status);
  // With 404 or 409 the flight is ended here as if the cancellation had succeeded, so the pilot is
  // not left with a flight the server will not cancel. A 500 leaves it active and reports the
  // error.
  if (!response.error || status == 404 || status == 409) {
    end_flight(pirep);
    return done(Answer::success());
  }
  done(Answer::failure(format_request_error(*response.error)));
}

}  // namespace tarnel
