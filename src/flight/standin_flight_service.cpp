// The flight service before flight operations exist: the real local store
// (acars.db with its schema), the stored active flight read back at start-up,
// and flight commands that fail where the real ones fail without a simulator
// or a server.
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <mutex>

#include "tracker/flight_vocabulary.h"
#include "flight/standin_flight_service.h"

namespace tarnel {
namespace {

// Owns the connection. The destructor also covers a failed open, after which SQLite may still hand
// back a handle that has to be closed. Statements must be finalized first, or sqlite3_close
// refuses and leaves the connection open.
struct Db {
  sqlite3* handle = nullptr;
  ~Db() {
    if (handle) sqlite3_close(handle);
  }
};

// What the stand-in keeps of a stored flight.
struct StoredFlight {
  // Kept as it was read and handed out unchanged by flight_view.
  json::Value ctx;
  std::string pirep_id;
  std::string callsign;
  std::string phase_label;
  bool has_sample = false;
  // Stays 0 when the sample has no altitude, so check has_sample before using it.
  double press_alt_ft = 0;
  bool on_ground = false;
  std::optional<std::string> last_error;
};

// A number too large for a signed 64-bit integer is held as unsigned, so that case needs its own
// bound: 9223372036854775807 passes and 9223372036854775808 does not.
bool is_i64(const json::Value& v) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return v.is_number_integer();
}

// The stored form's required keys must be there with the right kinds; the
// optional ones may be missing or null. Any failure gives no flight.
std::optional<StoredFlight> read_stored_flight(const std::string& text) {
  ParsedJson parsed = parse_json_strict(text);
  if (!parsed.value || !parsed.value->is_object()) return std::nullopt;
  const json::Value& f = *parsed.value;
  // Presence is tested before any lookup with [], because on a const object that operator cannot
  // add a missing key.
  for (const char* key :
       {"ctx", "tracker", "inbox", "pendingAcks", "lastPositionMs", "lastPersistMs"}) {
    if (!f.contains(key)) return std::nullopt;
  }
  const json::Value& ctx = f["ctx"];
  const json::Value& tracker = f["tracker"];
  // Just the kinds are checked here; the entries of inbox and pendingAcks are not looked at.
  if (!ctx.is_object() || !tracker.is_object() || !f["inbox"].is_array() ||
      !f["pendingAcks"].is_array() || !is_i64(f["lastPositionMs"]) || !is_i64(f["lastPersistMs"])) {
    return std::nullopt;
  }
  auto pirep = ctx.find("pirepId");
  auto callsign = ctx.find("callsign");
  auto phase = tracker.find("phase");
  if (pirep == ctx.end() || !pirep->is_string() || callsign == ctx.end() ||
      !callsign->is_string() || phase == tracker.end() || !phase->is_string()) {
    return std::nullopt;
  }
  StoredFlight out;
  out.ctx = ctx;
  out.pirep_id = pirep->get<std::string>();
  out.callsign = callsign->get<std::string>();
  std::optional<Phase> parsed_phase = parse_phase(phase->get<std::string>());
  // An unknown phase name refuses the whole flight, as there would be no label to show for it.
  if (!parsed_phase) return std::nullopt;
  out.phase_label = std::string(phase_label(*parsed_phase));
  if (auto err = f.find("lastError"); err != f.end() && !err->is_null()) {
    if (!err->is_string()) return std::nullopt;
    out.last_error = err->get<std::string>();
  }
  // A missing or null sample is fine, but one that is present must have a boolean onGround. Its
  // pressAltFt may still be missing or null, which leaves the altitude at 0.
  if (auto sample = f.find("lastSample"); sample != f.end() && !sample->is_null()) {
    if (!sample->is_object()) return std::nullopt;
    out.has_sample = true;
    if (auto alt = sample->find("pressAltFt"); alt != sample->end() && !alt->is_null()) {
      if (!alt->is_number()) return std::nullopt;
      out.press_alt_ft = alt->get<double>();
    }
    auto ground = sample->find("onGround");
    if (ground == sample->end() || !ground->is_boolean()) return std::nullopt;
    out.on_ground = ground->get<bool>();
  }
  return out;
}

// Serves the stored flight for reading and answers the commands. current_ is set in the
// constructor and not changed afterwards, so filing or cancelling leaves it in place. Where two
// locks are needed, current_mutex_ is taken before db_mutex_; new code must keep that order to
// avoid a deadlock.
class StandinFlightService final : public FlightService {
 public:
  StandinFlightService(std::unique_ptr<Db> db, std::shared_ptr<ApiClient> api,
                       std::optional<StoredFlight> flight)
      : db_(std::move(db)), api_(std::move(api)), current_(std::move(flight)) {}

  bool flight_active() override {
    std::lock_guard lock(current_mutex_);
    return current_.has_value();
  }

  std::optional<json::Value> flight_view() override {
    std::lock_guard lock(current_mutex_);
    if (!current_) return std::nullopt;
    json::Value view = json::Value::object();
    view["ctx"] = current_->ctx;
    view["phaseLabel"] = current_->phase_label;
    // Takes db_mutex_ while current_mutex_ is held. The count is read from the database on each
    // call, so it follows changes to the outbox.
    view["queued"] = outbox_count(current_->pirep_id);
    view["lastError"] = current_->last_error ? json::Value(*current_->last_error) : json::Value(nullptr);
    return view;
  }

  std::optional<json::Value> current_presence() override { return std::nullopt; }

  DepartureCheck departure_check(Hub&, const std::string&) override {
    // No simulator source exists yet, so there is never a snapshot.
    return {false, false, std::nullopt, "Connect your simulator to start."};
  }

  std::optional<StatusLineFlight> status_line_flight() override {
    std::lock_guard lock(current_mutex_);
    if (!current_) return std::nullopt;
    return StatusLineFlight{current_->callsign, current_->phase_label, current_->has_sample,
                            current_->press_alt_ft, current_->on_ground};
  }

  void set_flight_listener(std::shared_ptr<const FlightListener> listener) override {
    std::lock_guard lock(listener_mutex_);
    flight_listener_ = std::move(listener);
  }
  void set_crew_listener(std::shared_ptr<const CrewBannerListener> listener) override {
    std::lock_guard lock(crew_listener_mutex_);
    crew_listener_ = std::move(listener);
  }

  // Nothing is sent from here, so queued rows stay in the outbox.
  void start_outbox_sender() override {}
  void start_netfeed() override {}

  // Returns the message for the first rule broken, or none when the request passes. The order of
  // the checks therefore decides which message a request with several mistakes gets.
  std::optional<std::string> check_start_request(const json::Value& req) override {
    if (!req.is_object()) return "expected an object, got " + std::string(json_kind(req));
    // No value means the field is acceptable, which covers a missing key and null.
    auto text_or_null = [&](const char* key) -> std::optional<std::string> {
      auto it = req.find(key);
      if (it == req.end() || it->is_null() || it->is_string()) return std::nullopt;
      return std::string("\"") + key + "\" must be a string or null";
    };
    // A whole number written as a float, such as 350.0, is refused, as is one beyond the signed
    // 64-bit range.
    auto int_or_null = [&](const char* key) -> std::optional<std::string> {
      auto it = req.find(key);
      if (it == req.end() || it->is_null() || is_i64(*it)) return std::nullopt;
      return std::string("\"") + key + "\" must be a whole number or null";
    };
    for (const char* key : {"ofpId", "gate", "altIcao", "schedOut", "schedIn", "route"})
      if (auto e = text_or_null(key)) return e;
    for (const char* key : {"bidId", "plannedFuelKg", "cruiseLevel"})
      if (auto e = int_or_null(key)) return e;
    auto aircraft = req.find("aircraft");
    // The tests run left to right, so "id" is looked up only once aircraft is known to be an
    // object that has it.
    if (aircraft == req.end() || !aircraft->is_object() || !aircraft->contains("id") ||
        !is_i64((*aircraft)["id"])) {
      return std::string("\"aircraft\" must be an aircraft with an \"id\"");
    }
    auto network = req.find("network");
    // The network is required and compared exactly: "VATSIM" passes, "vatsim" does not.
    if (network == req.end() || !(*network == "OFFLINE" || *network == "VATSIM" ||
                                  *network == "PILOTEDGE" || *network == "MFLY")) {
      return std::string("\"network\" must be OFFLINE, VATSIM, PILOTEDGE or MFLY");
    }
    auto dep = req.find("depIcao");
    if (dep == req.end() || !dep->is_string()) return std::string("\"depIcao\" must be a string");
    // Missing or null means no charter; otherwise both airports must be given as strings.
    if (auto charter = req.find("charter"); charter != req.end() && !charter->is_null()) {
      if (!charter->is_object() || !charter->contains("depIcao") ||
          !(*charter)["depIcao"].is_string() || !charter->contains("arrIcao") ||
          !(*charter)["arrIcao"].is_string()) {
        return std::string("\"charter\" must name depIcao and arrIcao");
      }
    }
    // Unlike the optional fields above, an explicit null is refused here; leaving the key out is
    // fine.
    if (auto priv = req.find("private"); priv != req.end() && !priv->is_boolean())
      return std::string("\"private\" must be a boolean");
    return std::nullopt;
  }

  // Each path answers with a failure before returning, and no flight is created. flight_active
  // releases its lock before done runs, so the responder may call back into the service.
  void start_flight(json::Value, Responder done) override {
    if (flight_active()) return done(Answer::failure("A flight is already in progress."));
    done(Answer::failure("Connect your simulator to start."));
  }

  // The id is copied first and no lock is held during the request. The callback takes its own copy
  // of done because it may run after this method has returned.
  void file_flight(std::optional<std::string>, std::optional<std::string>,
                   Responder done) override {
    std::optional<std::string> pirep = current_pirep();
    if (!pirep) return done(Answer::failure("There is no active flight to file."));
    api_->send_request(
        {"POST", "/flights/" + *pirep + "/complete", {}, json::Value::object()}, [done](ApiResponse r) {
          // The answer is a failure even when the server reports no error, since this service does
          // not carry out the completion.
          done(Answer::failure(r.error ? format_request_error(*r.error)
                                       : "Unexpected response from Tarnel Airlines."));
        });
  }

  void cancel_flight(Responder done) override {
    std::optional<std::string> pirep = current_pirep();
    // With no flight there is nothing left to cancel, so the caller gets a success, where
    // file_flight would fail.
    if (!pirep) return done(Answer::success());
    // The flight stays until the server confirms the cancellation.
    api_->send_request(
        {"POST", "/flights/" + *pirep + "/cancel", {}, std::nullopt}, [done](ApiResponse r) {
          done(Answer::failure(r.error ? format_request_error(*r.error)
                                       : "Unexpected response from Tarnel Airlines."));
        });
  }

 private:
  // Returns a copy, so callers can use the id after the lock is released.
  std::optional<std::string> current_pirep() {
    std::lock_guard lock(current_mutex_);
    if (!current_) return std::nullopt;
    return current_->pirep_id;
  }

  // Any database failure gives 0, so a count of 0 does not prove that the outbox is empty.
  std::int64_t outbox_count(const std::string& pirep) {
    std::lock_guard lock(db_mutex_);
    sqlite3_stmt* stmt = nullptr;
    std::int64_t n = 0;
    // The chain stops at the first failure, so the statement is stepped only after it was prepared
    // and its parameter bound.
    if (sqlite3_prepare_v2(db_->handle, "SELECT COUNT(*) FROM outbox WHERE pirep = ?1", -1, &stmt,
                           nullptr) == SQLITE_OK &&
        sqlite3_bind_text(stmt, 1, pirep.c_str(), static_cast<int>(pirep.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      n = sqlite3_column_int64(stmt, 0);
    }
    // Runs on each path; finalizing a null statement does nothing.
    sqlite3_finalize(stmt);
    return n;
  }

  // The connection is opened with SQLITE_OPEN_NOMUTEX, so SQLite does not serialize its use. Calls
  // on db_ from this class have to hold this mutex.
  std::mutex db_mutex_;
  std::unique_ptr<Db> db_;
  std::shared_ptr<ApiClient> api_;
  std::mutex current_mutex_;
  std::optional<StoredFlight> current_;
  std::mutex listener_mutex_;
  std::shared_ptr<const FlightListener> flight_listener_;
  std::mutex crew_listener_mutex_;
  std::shared_ptr<const CrewBannerListener> crew_listener_;
};

// The message belongs to the connection and goes away with it, so it is copied into a string while
// the handle is still open.
std::string db_error(sqlite3* db, const char* fallback) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return msg ? msg : fallback;
}

}  // namespace

// Opens the database, prepares its schema and reads the stored flight, in that order, as the read
// needs the kv table. A failure in the first two steps returns a null service with a message, and
// db closes the connection on the way out. Trouble with the stored flight does not stop the start.
OpenedFlightService open_standin_flight_service(const std::filesystem::path& db_path,
                                                std::shared_ptr<ApiClient> api) {
  auto db = std::make_unique<Db>();
  int rc =
      sqlite3_open_v2(db_path.c_str(), &db->handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return {nullptr, db_error(db->handle, "unable to open database file")};
  sqlite3_extended_result_codes(db->handle, 1);
  // Statements wait up to 5000 ms for a lock held by another connection. This is set before the
  // schema runs because those statements may already meet such a lock.
  if (sqlite3_busy_timeout(db->handle, 5000) != SQLITE_OK)
    return {nullptr, db_error(db->handle, "could not set the busy time-out")};
  // Runs at each start, and IF NOT EXISTS leaves existing tables and rows alone. AUTOINCREMENT
  // keeps a deleted row's seq from being given out again, so a seq names one row for good. The
  // index lets the count for one pirep avoid scanning the whole outbox.
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, json TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
      "pirep TEXT NOT NULL, kind TEXT NOT NULL, json TEXT NOT NULL);"
      "CREATE INDEX IF NOT EXISTS outbox_pirep ON outbox (pirep, seq);";
  char* err = nullptr;
  if (sqlite3_exec(db->handle, schema, nullptr, nullptr, &err) != SQLITE_OK) {
    // The text is copied before sqlite3_free releases it; freeing a null pointer does nothing.
    std::string message = err ? err : db_error(db->handle, "schema failed");
    sqlite3_free(err);
    return {nullptr, message};
  }

  // The stored flight: every failure means no flight, and the row stays.
  std::optional<StoredFlight> flight;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db->handle, "SELECT json FROM kv WHERE key = ?1", -1, &stmt, nullptr) ==
          SQLITE_OK &&
      sqlite3_bind_text(stmt, 1, "active_flight", -1, SQLITE_STATIC) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    // The text is fetched before its size, so the byte count matches the UTF-8 form returned. The
    // pointer is valid only until the statement is stepped again or finalized, so the string is
    // built before that.
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    int size = sqlite3_column_bytes(stmt, 0);
    if (text) flight = read_stored_flight(std::string(reinterpret_cast<const char*>(text), size));
  }
  // Finalized before the connection moves into the service; an open statement would later keep
  // sqlite3_close from closing it.
  sqlite3_finalize(stmt);

  return {std::make_shared<StandinFlightService>(std::move(db), std::move(api), std::move(flight)),
          {}};
}

}  // namespace tarnel
