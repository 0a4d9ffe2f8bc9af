/*
 * Wraps a SQLite connection and its prepared statements so that their lifetimes follow C++ scope
 * and errors come back as values. A Connection hands out Statements, which are bound, stepped and
 * read by column. A statement from `prepare` is finalised with its Statement, while one from
 * `prepare_cached` is leased from a map inside the connection and returned to it. The lease points
 * into that map, so such a Statement must be destroyed before its connection, and both must be
 * used under the owner's serialisation.
 */
#include "store/sqlite_db.h"

#include <sqlite3.h>

#include <climits>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"

namespace tarnel::sqlite {

// A statement kept by its connection for reuse, and whether a Statement holds it now.
struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool leased = false;
};

struct Connection::Handle {
  sqlite3* db = nullptr;
  // Keyed by the SQL text. Node-based, so an entry stays where a lease points at it.
  std::unordered_map<std::string, CachedStatement> cache;
  // Cached statements are finalised first, since an unfinalised statement would keep the SQLite
  // connection alive past sqlite3_close_v2.
  ~Handle() {
    for (auto& [sql, cached] : cache) sqlite3_finalize(cached.stmt);
    if (db) sqlite3_close_v2(db);
  }
};

struct Statement::Handle {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  CachedStatement* cached = nullptr;  // set: reset and handed back instead of finalised
  ~Handle() {
    // Null after a failed prepare, or when `prepare_cached` has moved the statement into the
    // cache.
    if (!stmt) return;
    if (!cached) {
      sqlite3_finalize(stmt);
      return;
    }
    // Reset, so the statement holds no read transaction and no bound text while it waits.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    cached->leased = false;
  }
};

namespace {

// The message belongs to the latest call on the connection, so this must run before another SQLite
// call replaces it. Without a connection the text comes from the code alone.
StoreError error_of(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return {rc, msg ? msg : "database error"};
}

}  // namespace

// The constructors and destructor are defined here because Handle is an incomplete type in the
// header.
Connection::Connection(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Result<Connection, StoreError> Connection::open(const std::filesystem::path& path,
                                                int busy_timeout_ms) {
  const std::string& name = path.native();
  // An embedded NUL would make `c_str()` end early and open a different file.
  if (name.empty() || name.find('\0') != std::string::npos)
    return fail(StoreError{0, "the database path cannot be passed to SQLite"});
  // Owned before opening, because SQLite can return a connection object even when the open fails.
  auto handle = std::make_unique<Handle>();
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(name.c_str(), &handle->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    StoreError e = error_of(handle->db, rc);
    return fail(std::move(e));  // the handle closes the half-made connection
  }
  sqlite3_extended_result_codes(handle->db, 1);
  if (const int b = sqlite3_busy_timeout(handle->db, busy_timeout_ms); b != SQLITE_OK)
    return fail(error_of(handle->db, b));
  return Connection(std::move(handle));
}

// SQLite stops at the first failing statement. Earlier ones in the batch keep their effect unless
// the caller has a transaction open.
Result<void, StoreError> Connection::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(handle_->db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  StoreError e{sqlite3_extended_errcode(handle_->db), message ? message : sqlite3_errstr(rc)};
  // The message was allocated by SQLite and has already been copied into the error.
  sqlite3_free(message);
  return fail(std::move(e));
}

// Compiles only the first statement in `sql`; the length is passed along, so the view needs no
// terminator.
Result<Statement, StoreError> Connection::prepare(std::string_view sql) {
  auto h = std::make_unique<Statement::Handle>();
  h->db = handle_->db;
  if (sql.size() > INT_MAX) return fail(StoreError{SQLITE_TOOBIG, "statement too long"});
  const int rc =
      sqlite3_prepare_v2(handle_->db, sql.data(), static_cast<int>(sql.size()), &h->stmt, nullptr);
  if (rc != SQLITE_OK) return fail(error_of(handle_->db, rc));
  return Statement(std::move(h));
}

// The first use compiles and stores the statement, and later uses lease it. Entries stay until the
// connection closes, so pass fixed SQL with parameters; text with values built in would grow the
// cache with each new value.
Result<Statement, StoreError> Connection::prepare_cached(std::string_view sql) {
  auto found = handle_->cache.find(std::string(sql));
  if (found == handle_->cache.end()) {
    auto fresh = prepare(sql);
    if (!fresh) return fresh;
    found = handle_->cache.emplace(std::string(sql), CachedStatement{}).first;
    // The swap leaves null in `fresh`, so its destructor does not finalise the statement now held
    // by the cache.
    std::swap(found->second.stmt, fresh->handle_->stmt);
  } else if (found->second.leased) {
    return prepare(sql);  // already in use further up: a statement of its own
  }
  auto h = std::make_unique<Statement::Handle>();
  h->db = handle_->db;
  h->stmt = found->second.stmt;
  h->cached = &found->second;
  found->second.leased = true;
  return Statement(std::move(h));
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(handle_->db) == 0;
}

StoreError Connection::last_error() const {
  return error_of(handle_->db, sqlite3_extended_errcode(handle_->db));
}

Statement::Statement(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

// SQLITE_TRANSIENT makes SQLite copy the text, so the view may end after this call. A view with a
// null data pointer binds SQL NULL, not an empty string.
Result<void, StoreError> Statement::bind_text(int index, std::string_view text) {
  const int rc = sqlite3_bind_text64(handle_->stmt, index, text.data(), text.size(),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(error_of(handle_->db, rc));
  return {};
}

Result<void, StoreError> Statement::bind_int64(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(handle_->stmt, index, value);
  if (rc != SQLITE_OK) return fail(error_of(handle_->db, rc));
  return {};
}

Result<bool, StoreError> Statement::step() {
  const int rc = sqlite3_step(handle_->stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_of(handle_->db, rc));
}

// Takes a single step and ignores whether a row came back.
Result<void, StoreError> Statement::run() {
  auto r = step();
  if (!r.ok()) return fail(r.error());
  return {};
}

// sqlite3_reset repeats the error of a failed previous step, so a failure here may be that older
// one.
Result<void, StoreError> Statement::reset() {
  sqlite3_clear_bindings(handle_->stmt);
  const int rc = sqlite3_reset(handle_->stmt);
  if (rc != SQLITE_OK) return fail(error_of(handle_->db, rc));
  return {};
}

Result<std::string, StoreError> Statement::column_text(int index) {
  // The type is checked before the value is fetched, because fetching may convert it. A stored
  // NULL or integer is refused, not turned into text.
  if (sqlite3_column_type(handle_->stmt, index) != SQLITE_TEXT)
    return fail(StoreError{0, "column " + std::to_string(index) + " is not text"});
  const unsigned char* p = sqlite3_column_text(handle_->stmt, index);
  // Asked for after the text, so it is the length of that UTF-8 form; using it keeps embedded
  // NULs.
  const int n = sqlite3_column_bytes(handle_->stmt, index);
  std::string text = p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
                       : std::string();
  if (!is_valid_utf8(text))
    return fail(StoreError{0, "column " + std::to_string(index) + " is not UTF-8"});
  return text;
}

Result<std::int64_t, StoreError> Statement::column_int64(int index) {
  if (sqlite3_column_type(handle_->stmt, index) != SQLITE_INTEGER)
    return fail(StoreError{0, "column " + std::to_string(index) + " is not an integer"});
  return static_cast<std::int64_t>(sqlite3_column_int64(handle_->stmt, index));
}

}  // namespace tarnel::sqlite
