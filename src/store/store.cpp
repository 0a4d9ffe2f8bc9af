/*
 * Keeps a key/value table and an outbox of JSON rows in one SQLite database, behind a single mutex
 * and connection. Opening prepares the folders and the file, then connects and applies the schema.
 * Outbox rows are pushed, read in batches in sequence order, and stay stored until they are
 * deleted by sequence number or cleared by `pirep`. Multi-row changes run in a transaction, so
 * they apply completely or not at all.
 */
#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "store/sqlite_db.h"

namespace tarnel {

namespace {

// The statements of the store, exactly as they run.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;\n"
    "    PRAGMA synchronous=NORMAL;\n"
    "    CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, json TEXT NOT NULL);\n"
    "    CREATE TABLE IF NOT EXISTS outbox (\n"
    "        seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "        pirep TEXT NOT NULL,\n"
    "        kind TEXT NOT NULL,\n"
    "        json TEXT NOT NULL\n"
    "    );\n"
    "    CREATE INDEX IF NOT EXISTS outbox_pirep ON outbox (pirep, seq);";
constexpr std::string_view kKvGet = "SELECT json FROM kv WHERE key = ?1";
constexpr std::string_view kKvPut =
    "INSERT INTO kv (key, json) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET json = "
    "excluded.json";
constexpr std::string_view kKvDelete = "DELETE FROM kv WHERE key = ?1";
// `seq` is left to SQLite. AUTOINCREMENT does not reuse deleted numbers, so a sequence number a
// caller still holds cannot come to mean a newer row.
constexpr std::string_view kOutboxPush =
    "INSERT INTO outbox (pirep, kind, json) VALUES (?1, ?2, ?3)";
constexpr std::string_view kOutboxBatch =
    "SELECT seq, json FROM outbox WHERE pirep = ?1 AND kind = ?2 ORDER BY seq LIMIT ?3";
constexpr std::string_view kOutboxDeleteOne = "DELETE FROM outbox WHERE seq = ?1";
constexpr std::string_view kOutboxCount = "SELECT COUNT(*) FROM outbox WHERE pirep = ?1";
constexpr std::string_view kOutboxClear = "DELETE FROM outbox WHERE pirep = ?1";

// Makes every missing folder of `dir`, each readable by the owner only. A
// failure is left for the database open to report.
void make_private_dirs(const std::filesystem::path& dir) {
  // Ends the recursion for a relative path: "a/b" goes to "a", then to the empty path. Parents are
  // made first because mkdir creates one level only.
  if (dir.empty()) return;
  std::error_code ec;
  if (std::filesystem::exists(dir, ec)) return;
  make_private_dirs(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

// Creates the database file owner-only when it does not exist yet, so that it
// never exists with wider rights; SQLite gives its journal files the same
// rights. A file left readable by others (an older copy) is narrowed too.
void make_private_file(const std::filesystem::path& path) {
  // O_EXCL makes the call fail for an existing file, which separates creating the file from
  // narrowing an old one.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  // Covers, for "x.db", also "x.db-wal" and "x.db-shm". A side file that does not exist just makes
  // its chmod fail, which is ignored.
  for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((path.native() + suffix).c_str(), 0600);
}

// Carries the error of a failed result over to a function with a different result type; call it
// only after the result tested false.
template <class T>
Failure<StoreError> failed(const Result<T, StoreError>& r) {
  return fail(r.error());
}

}  // namespace

// These words are stored in the `kind` column and matched by `outbox_batch`, so changing one would
// hide rows already queued under the old word.
std::string_view outbox_kind_text(OutboxKind kind) noexcept {
  return kind == OutboxKind::Position ? "position" : "event";
}

struct Store::Impl {
  // Guards `db`, which is opened without SQLite's own mutex. It is not recursive, so code already
  // holding it must not call `run`.
  std::mutex mutex;
  sqlite::Connection db;

  // One statement with text parameters, run to its end.
  Result<void, StoreError> run(std::string_view sql, std::initializer_list<std::string_view> args) {
    // Declared before the statement, so the statement is reset and its lease returned while the
    // lock is still held.
    std::lock_guard lock(mutex);
    auto stmt = db.prepare_cached(sql);
    if (!stmt) return failed(stmt);
    int i = 1;
    for (std::string_view a : args) {
      if (auto b = stmt->bind_text(i++, a); !b) return fail(b.error());
    }
    return stmt->run();
  }
};

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;

Result<std::shared_ptr<Store>, StoreError> Store::open(const std::filesystem::path& path) {
  // Folders and file come before the connection, since SQLite would otherwise create the database
  // file with its default rights.
  make_private_dirs(path.parent_path());
  make_private_file(path);
  auto conn = sqlite::Connection::open(path, kStoreBusyTimeoutMs);
  if (!conn) return failed(conn);
  if (auto schema = conn->exec(kSchema); !schema) return fail(schema.error());
  // The mutex cannot be moved, so it is built in place by the empty braces.
  auto impl = std::unique_ptr<Impl>(new Impl{{}, std::move(conn).value()});
  return std::shared_ptr<Store>(new Store(std::move(impl)));
}

// A missing key and a database error both give nullopt; the caller cannot tell them apart.
std::optional<std::string> Store::kv_get(std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  auto stmt = impl_->db.prepare_cached(kKvGet);
  if (!stmt || !stmt->bind_text(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto text = stmt->column_text(0);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

Result<void, StoreError> Store::kv_put(std::string_view key, std::string_view json) {
  return impl_->run(kKvPut, {key, json});
}

Result<void, StoreError> Store::kv_delete(std::string_view key) {
  return impl_->run(kKvDelete, {key});
}

Result<void, StoreError> Store::outbox_push(std::string_view pirep, OutboxKind kind,
                                            std::string_view json) {
  return impl_->run(kOutboxPush, {pirep, outbox_kind_text(kind), json});
}

// Returns at most `kOutboxBatchLimit` rows and removes none, so repeating the call without a
// delete gives the same rows again. An error partway discards the rows already read.
Result<std::vector<OutboxRow>, StoreError> Store::outbox_batch(std::string_view pirep,
                                                               OutboxKind kind) {
  std::lock_guard lock(impl_->mutex);
  auto stmt = impl_->db.prepare_cached(kOutboxBatch);
  if (!stmt) return failed(stmt);
  if (auto b = stmt->bind_text(1, pirep); !b) return fail(b.error());
  if (auto b = stmt->bind_text(2, outbox_kind_text(kind)); !b) return fail(b.error());
  if (auto b = stmt->bind_int64(3, kOutboxBatchLimit); !b) return fail(b.error());
  std::vector<OutboxRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return failed(row);
    if (!*row) break;
    auto seq = stmt->column_int64(0);
    if (!seq) return failed(seq);
    auto json = stmt->column_text(1);
    if (!json) return failed(json);
    rows.push_back({*seq, std::move(json).value(), kind});
  }
  return rows;
}

// A number that is absent or repeated deletes nothing and still counts as success; an empty list
// commits an empty transaction.
Result<void, StoreError> Store::outbox_delete(const std::vector<std::int64_t>& seqs) {
  std::lock_guard lock(impl_->mutex);
  sqlite::Connection& db = impl_->db;
  if (auto begin = db.exec("BEGIN DEFERRED"); !begin) return begin;
  Result<void, StoreError> outcome;
  {
    auto stmt = db.prepare_cached(kOutboxDeleteOne);
    if (!stmt) {
      outcome = failed(stmt);
    } else {
      for (std::int64_t seq : seqs) {
        if (auto b = stmt->bind_int64(1, seq); !b) {
          outcome = b;
          break;
        }
        if (auto r = stmt->run(); !r) {
          outcome = r;
          break;
        }
        // Rewinds the statement and clears its binding before the next number is bound; SQLite
        // refuses a bind on a statement that has been stepped and not reset.
        if (auto r = stmt->reset(); !r) {
          outcome = r;
          break;
        }
      }
    }
  }  // the statement is reset before the transaction ends
  if (outcome.ok()) outcome = db.exec("COMMIT");
  // Some errors make SQLite roll back by itself, and a second ROLLBACK would fail, hence the
  // check. A failed COMMIT can leave the transaction open, which would block the next BEGIN. The
  // rollback's own result is dropped so the first error is returned.
  if (!outcome.ok() && db.in_transaction()) (void)db.exec("ROLLBACK");
  return outcome;
}

// Stores the rows and the optional key/value pair together, so the saved value cannot get ahead of
// the queued rows or fall behind them.
Result<void, StoreError> Store::push_and_put(
    std::string_view pirep, const std::vector<Push>& rows,
    std::optional<std::pair<std::string_view, std::string_view>> kv) {
  std::lock_guard lock(impl_->mutex);
  sqlite::Connection& db = impl_->db;
  if (auto begin = db.exec("BEGIN DEFERRED"); !begin) return begin;
  Result<void, StoreError> outcome;
  // Repeats the logic of `Impl::run` without locking, because the mutex is already held here.
  auto run = [&](std::string_view sql, std::initializer_list<std::string_view> args) {
    // After a failure the remaining calls do nothing. If the second of three rows fails, the third
    // and the key/value pair are skipped and the rollback removes the first.
    if (!outcome.ok()) return;
    auto stmt = db.prepare_cached(sql);
    if (!stmt) {
      outcome = failed(stmt);
      return;
    }
    int i = 1;
    for (std::string_view a : args) {
      if (auto b = stmt->bind_text(i++, a); !b) {
        outcome = b;
        return;
      }
    }
    outcome = stmt->run();
  };
  for (const Push& row : rows) run(kOutboxPush, {pirep, outbox_kind_text(row.kind), row.json});
  if (kv) run(kKvPut, {kv->first, kv->second});
  if (outcome.ok()) outcome = db.exec("COMMIT");
  if (!outcome.ok() && db.in_transaction()) (void)db.exec("ROLLBACK");
  return outcome;
}

// Counts both kinds together; a `pirep` with no rows gives 0, not an error.
Result<std::int64_t, StoreError> Store::outbox_count(std::string_view pirep) {
  std::lock_guard lock(impl_->mutex);
  auto stmt = impl_->db.prepare_cached(kOutboxCount);
  if (!stmt) return failed(stmt);
  if (auto b = stmt->bind_text(1, pirep); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return failed(row);
  if (!*row) return fail(StoreError{0, "no count"});
  return stmt->column_int64(0);
}

// Removes the rows of both kinds for this `pirep`, including those not yet read by `outbox_batch`.
Result<void, StoreError> Store::outbox_clear(std::string_view pirep) {
  return impl_->run(kOutboxClear, {pirep});
}

}  // namespace tarnel
