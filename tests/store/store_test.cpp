// The local store on real SQLite files in a private temporary folder.
#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "store/sqlite_db.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

// A second, independent connection to the same file, as another process would have.
struct RawDb {
  sqlite3* db = nullptr;
  explicit RawDb(const std::filesystem::path& path) {
    // A fatal assertion returns from the function it is in, which a constructor cannot do, so a
    // failed open is only recorded here.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  }
  ~RawDb() { sqlite3_close(db); }
  // A failing statement ends this call only. The calling test is marked as failed but runs on.
  void exec(const char* sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  // Joins the first column of each row with a bar, so rows a and b give "a|b". SQL NULL reads as
  // the word NULL. A statement that does not prepare gives an empty string, which then fails the
  // caller's comparison.
  std::string text(const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += '|';
        const unsigned char* p = sqlite3_column_text(st, 0);
        out += p ? reinterpret_cast<const char*>(p) : "NULL";
      }
    }
    sqlite3_finalize(st);
    return out;
  }
};

// GoogleTest builds a new fixture for each test, so no rows or triggers carry over from one test
// to the next.
class StoreTest : public ::testing::Test {
 protected:
  // Two folder levels below the temporary one, so the first open has to create both of them.
  std::filesystem::path path() const { return dir.path() / "data" / "tarnel" / "acars.db"; }
  // Records the error and returns null when the store cannot be opened. Tests that assert on the
  // result stop there rather than use a null pointer.
  std::shared_ptr<Store> open() {
    auto s = Store::open(path());
    if (!s.ok()) ADD_FAILURE() << s.error().message;
    return s.ok() ? *s : nullptr;
  }
  std::vector<std::int64_t> seqs(const std::vector<OutboxRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.seq);
    return out;
  }
  // The fixture outlives the locals of a test body, so a test's own store pointer is gone before
  // this folder is.
  test::TempDir dir;
};

// Keeps the nine permission bits and drops the file type: 0100600 becomes 0600. If stat fails the
// zeroed struct gives 0, which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST_F(StoreTest, FirstOpenMakesPrivateFolderAndFileWithTheSchema) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(mode_of(path().parent_path()), 0700u);
  EXPECT_EQ(mode_of(path().parent_path().parent_path()), 0700u);
  EXPECT_EQ(mode_of(path()), 0600u);
  // A write while the store stays open, so that the log file exists for the next check. SQLite
  // normally removes it when the last connection closes.
  ASSERT_TRUE(store->kv_put("active_flight", R"({"a":1})"));
  // The write-ahead log beside the file has the file's rights.
  EXPECT_EQ(mode_of(path().string() + "-wal"), 0600u);

  RawDb raw(path());
  // WAL mode is recorded in the database file, so a fresh connection reports it without setting
  // it.
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  // SQLite keeps the text of a CREATE statement with its inner spaces and line breaks. Changing
  // only the layout of the store's SQL therefore fails these comparisons too.
  EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'kv'"),
            "CREATE TABLE kv (key TEXT PRIMARY KEY, json TEXT NOT NULL)");
  EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'outbox'"),
            "CREATE TABLE outbox (\n        seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "        pirep TEXT NOT NULL,\n        kind TEXT NOT NULL,\n"
            "        json TEXT NOT NULL\n    )");
  EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'outbox_pirep'"),
            "CREATE INDEX outbox_pirep ON outbox (pirep, seq)");
}

TEST_F(StoreTest, AnOlderFileReadableByOthersIsNarrowed) {
  // Creates the file and lets go of the store at once, so the mode is widened between two opens.
  open().reset();
  ::chmod(path().c_str(), 0644);
  ASSERT_TRUE(open());
  EXPECT_EQ(mode_of(path()), 0600u);
}

TEST_F(StoreTest, SecondOpenKeepsEveryRow) {
  {
    // The inner scope drops the first store, so the reads below come from the file and not from a
    // live connection.
    auto store = open();
    ASSERT_TRUE(store->kv_put("active_flight", "{}"));
    ASSERT_TRUE(store->outbox_push("P1", OutboxKind::Event, R"({"e":1})"));
  }
  auto store = open();
  EXPECT_EQ(store->kv_get("active_flight"), "{}");
  EXPECT_EQ(*store->outbox_count("P1"), 1);
}

TEST_F(StoreTest, KeyValueRows) {
  auto store = open();
  EXPECT_EQ(store->kv_get("active_flight"), std::nullopt);
  ASSERT_TRUE(store->kv_put("active_flight", "first"));
  ASSERT_TRUE(store->kv_put("active_flight", "second"));
  EXPECT_EQ(store->kv_get("active_flight"), "second");
  // Values are bound, never spliced into the statement.
  const std::string odd = "x'); DROP TABLE kv; --";
  ASSERT_TRUE(store->kv_put(odd, odd));
  EXPECT_EQ(store->kv_get(odd), odd);
  RawDb raw(path());
  // Two rows: active_flight, which the second put replaced rather than added to, and the odd key.
  // The count also shows that the table is still there.
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM kv"), "2");
  ASSERT_TRUE(store->kv_delete("active_flight"));
  ASSERT_TRUE(store->kv_delete("active_flight"));  // a missing key is no failure
  EXPECT_EQ(store->kv_get("active_flight"), std::nullopt);
}

TEST_F(StoreTest, OutboxBatchesByPirepAndKindInOrder) {
  auto store = open();
  // Positions for P1 number 500. Events go in at i = 0, 100, 200, 300 and 400, making 5, and P2
  // gets a row at every fiftieth i, making 10.
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(
        store->outbox_push("P1", OutboxKind::Position, "{\"i\":" + std::to_string(i) + "}"));
    if (i % 100 == 0) {
      ASSERT_TRUE(store->outbox_push("P1", OutboxKind::Event, "{}"));
    }
    if (i % 50 == 0) {
      ASSERT_TRUE(store->outbox_push("P2", OutboxKind::Position, "{}"));
    }
  }
  auto batch = store->outbox_batch("P1", OutboxKind::Position);
  ASSERT_TRUE(batch.ok());
  // One batch stops at 200 rows and takes the oldest first, so it runs from i = 0 to i = 199.
  ASSERT_EQ(batch->size(), 200u);
  EXPECT_EQ(batch->front().json, R"({"i":0})");
  EXPECT_EQ(batch->back().json, R"({"i":199})");
  // The numbers rise but are not consecutive, because all pireps and kinds share one sequence. At
  // i = 0 the three pushes take 1, 2 and 3, so the position for i = 1 gets 4.
  for (std::size_t i = 1; i < batch->size(); ++i) EXPECT_LT((*batch)[i - 1].seq, (*batch)[i].seq);
  auto events = store->outbox_batch("P1", OutboxKind::Event);
  ASSERT_EQ(events->size(), 5u);
  EXPECT_EQ(events->front().kind, OutboxKind::Event);
  // The count covers both kinds: 500 positions and 5 events.
  EXPECT_EQ(*store->outbox_count("P1"), 505);
  EXPECT_EQ(*store->outbox_count("P2"), 10);
  EXPECT_EQ(*store->outbox_count("P3"), 0);

  ASSERT_TRUE(store->outbox_clear("P1"));
  EXPECT_EQ(*store->outbox_count("P1"), 0);
  EXPECT_EQ(*store->outbox_count("P2"), 10);
  EXPECT_TRUE(store->outbox_batch("P1", OutboxKind::Position)->empty());
}

TEST_F(StoreTest, SeqNeverReusedAfterEveryRowIsGone) {
  auto store = open();
  ASSERT_TRUE(store->outbox_push("P1", OutboxKind::Event, "{}"));
  ASSERT_TRUE(store->outbox_push("P1", OutboxKind::Event, "{}"));
  auto first = seqs(*store->outbox_batch("P1", OutboxKind::Event));
  ASSERT_TRUE(store->outbox_delete(first));
  ASSERT_TRUE(store->outbox_delete({first[0], 999}));  // rows that are gone: no failure
  ASSERT_TRUE(store->outbox_delete({}));
  ASSERT_TRUE(store->outbox_push("P1", OutboxKind::Event, "{}"));
  auto next = seqs(*store->outbox_batch("P1", OutboxKind::Event));
  ASSERT_EQ(next.size(), 1u);
  // The first two rows had 1 and 2. Without AUTOINCREMENT an emptied table would start again at 1;
  // with it the new row gets 3, so a late delete by an old number cannot hit a new row.
  EXPECT_GT(next[0], first[1]);
}

TEST_F(StoreTest, FailureMidDeleteKeepsTheWholeListAndEarlierCommits) {
  auto store = open();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->outbox_push("P1", OutboxKind::Event, "{}"));
  auto all = seqs(*store->outbox_batch("P1", OutboxKind::Event));
  ASSERT_TRUE(store->kv_put("active_flight", "committed"));
  {
    RawDb raw(path());
    // Refuses the third of five rows, so two deletes have already run when the failure comes. The
    // number is written into the SQL because a trigger cannot hold bound parameters.
    raw.exec(("CREATE TRIGGER refuse BEFORE DELETE ON outbox WHEN old.seq = " +
              std::to_string(all[2]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END")
                 .c_str());
    // Fires only if overwriting an existing key runs as an UPDATE. A put that deleted and inserted
    // the row would pass by this trigger.
    raw.exec(
        "CREATE TRIGGER refuse_kv BEFORE UPDATE ON kv WHEN new.json = 'bad' BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END");
  }
  auto r = store->outbox_delete(all);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("refused"), std::string::npos);
  EXPECT_EQ(*store->outbox_count("P1"), 5);  // rows before the failure came back too
  EXPECT_FALSE(store->kv_put("active_flight", "bad").ok());
  EXPECT_EQ(store->kv_get("active_flight"), "committed");
  // The connection is usable afterwards, outside any transaction.
  ASSERT_TRUE(store->outbox_delete({all[0], all[1]}));
  EXPECT_EQ(*store->outbox_count("P1"), 3);
  // And all of it survives a reopen.
  store.reset();
  store = open();
  EXPECT_EQ(*store->outbox_count("P1"), 3);
  EXPECT_EQ(store->kv_get("active_flight"), "committed");
}

TEST_F(StoreTest, RowsAndSaveCommitTogetherOrNotAtAll) {
  auto store = open();
  ASSERT_TRUE(store->push_and_put("P1", {{OutboxKind::Event, "e1"}, {OutboxKind::Position, "p1"}},
                                  std::pair<std::string_view, std::string_view>("k", "v1")));
  EXPECT_EQ(*store->outbox_count("P1"), 2);
  EXPECT_EQ(store->kv_get("k"), "v1");
  {
    RawDb raw(path());
    raw.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON kv WHEN new.json = 'v2' BEGIN "
        "SELECT RAISE(ABORT, 'disk says no'); END");
  }
  // The save fails after the rows went in: none of them stays.
  auto r = store->push_and_put("P1", {{OutboxKind::Event, "e2"}, {OutboxKind::Event, "e3"}},
                               std::pair<std::string_view, std::string_view>("k", "v2"));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(*store->outbox_count("P1"), 2);
  EXPECT_EQ(store->kv_get("k"), "v1");
  // With no pair to save, the rows are committed on their own.
  ASSERT_TRUE(store->push_and_put("P1", {{OutboxKind::Event, "e4"}}, std::nullopt));
  store.reset();
  store = open();
  auto events = *store->outbox_batch("P1", OutboxKind::Event);
  // Only e1 and e4 are left: e2 and e3 were rolled back, and p1 is a position, so it is not in
  // this batch.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].json, "e1");
  EXPECT_EQ(events[1].json, "e4");
}

TEST_F(StoreTest, NonTextRowFailsTheWholeBatch) {
  auto store = open();
  ASSERT_TRUE(store->outbox_push("P1", OutboxKind::Position, "{}"));
  {
    RawDb raw(path());
    // A blob stays a blob in a TEXT column and satisfies NOT NULL, so the row goes in, and the
    // wrong type is met only on reading.
    raw.exec("INSERT INTO outbox (pirep, kind, json) VALUES ('P1', 'position', x'7b7d')");
  }
  EXPECT_FALSE(store->outbox_batch("P1", OutboxKind::Position).ok());
  EXPECT_TRUE(store->outbox_batch("P1", OutboxKind::Event).ok());
}

TEST_F(StoreTest, WaitsForAnotherConnectionsLockUpToTheTimeout) {
  auto store = open();
  ASSERT_TRUE(store->kv_put("k", "before"));
  RawDb other(path());
  // Takes the write lock at once, without needing a write first.
  other.exec("BEGIN IMMEDIATE");
  // Released after a second: the write waits and then goes through.
  std::thread release([&] {
    std::this_thread::sleep_for(1s);
    other.exec("COMMIT");
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(store->kv_put("k", "after").ok());
  // The releasing thread may begin its sleep before t0 is taken, so the measured wait can fall a
  // little short of a second.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  // The join also ends the thread's use of this connection before the main thread uses it again.
  release.join();
  EXPECT_EQ(store->kv_get("k"), "after");

  // Held past the time-out: the write fails with SQLite's busy error.
  other.exec("BEGIN IMMEDIATE");
  auto r = store->kv_put("k", "blocked");
  // Rolled back before the assertions, so the lock is gone whichever way they turn out.
  other.exec("ROLLBACK");
  ASSERT_FALSE(r.ok());
  // The low byte of an extended SQLite code is its primary code: 517 & 0xff is 5, SQLITE_BUSY.
  EXPECT_EQ(r.error().code & 0xff, SQLITE_BUSY);
  EXPECT_EQ(store->kv_get("k"), "after");
}

// Statements the connection keeps for reuse: one still being read is never handed out a
// second time, and one handed back is reset, so it holds no lock another writer would wait on.
TEST(SqliteConnection, KeptStatementsAreNotSharedAndAreResetWhenDone) {
  test::TempDir dir;
  const auto path = dir.path() / "kept.db";
  auto conn = sqlite::Connection::open(path, 1000);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2);").ok());
  constexpr std::string_view kSelect = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  {
    auto first = conn->prepare_cached(kSelect);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->bind_int64(1, 0).ok());
    ASSERT_TRUE(*first->step());
    EXPECT_EQ(*first->column_int64(0), 1);
    // Same SQL as the first, so a shared statement would be rebound to 2 here and the first reader
    // would lose its place.
    auto second = conn->prepare_cached(kSelect);  // the first is still part-way through
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second->bind_int64(1, 2).ok());
    ASSERT_TRUE(*second->step());
    EXPECT_EQ(*second->column_int64(0), 2);
    ASSERT_TRUE(*first->step());
    EXPECT_EQ(*first->column_int64(0), 2);
  }  // both handed back part-way through their rows
  RawDb other(path);
  // No waiting: a lock left behind makes the insert fail immediately instead of being hidden by a
  // retry.
  sqlite3_busy_timeout(other.db, 0);
  other.exec("INSERT INTO t VALUES (3)");  // no read lock is left behind
  auto again = conn->prepare_cached(kSelect);
  ASSERT_TRUE(again.ok());
  // With the old bound value of 0 or 2 still in force, the first row would be 1 or 2 instead of 3.
  ASSERT_TRUE(again->bind_int64(1, 3).ok());  // bound afresh: nothing kept from before
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(*again->column_int64(0), 3);
}

}  // namespace
}  // namespace tarnel
