#pragma once
// The local store: acars.db, one SQLite connection behind one mutex. It keeps
// JSON texts under a key (table kv) and queued reports under a PIREP id and a
// kind (table outbox); it knows nothing of flights beyond those texts.
//
//   auto store = Store::open(data_dir / "acars.db");
//   if (!store.ok()) stop(store.error().message);
//   store.value()->kv_put("active_flight", text);
//
// Every operation holds the store's mutex only for its own statements, so the
// store is the innermost lock of the program.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarnel {

struct StoreError {
  int code = 0;  // SQLite's extended result code; 0 when the failure is not SQLite's
  std::string message;
};

enum class OutboxKind { Position, Event };
// "position" or "event".
std::string_view outbox_kind_text(OutboxKind kind) noexcept;

struct OutboxRow {
  std::int64_t seq = 0;
  std::string json;
  OutboxKind kind = OutboxKind::Position;
};

// The most rows one batch read answers.
inline constexpr std::int64_t kOutboxBatchLimit = 200;
// How long a statement waits for another connection's lock.
inline constexpr int kStoreBusyTimeoutMs = 5000;

class Store {
 public:
  // Opens (creating when missing) the database file: missing folders are made
  // readable by the owner only (0700), a new file too (0600). Runs the schema
  // batch.
  static Result<std::shared_ptr<Store>, StoreError> open(const std::filesystem::path& path);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // None when there is no row or it cannot be read.
  std::optional<std::string> kv_get(std::string_view key);
  Result<void, StoreError> kv_put(std::string_view key, std::string_view json);
  Result<void, StoreError> kv_delete(std::string_view key);

  Result<void, StoreError> outbox_push(std::string_view pirep, OutboxKind kind,
                                       std::string_view json);
  // Rows of one PIREP and kind in ascending seq, at most kOutboxBatchLimit.
  Result<std::vector<OutboxRow>, StoreError> outbox_batch(std::string_view pirep, OutboxKind kind);
  // All of the list or none of it.
  Result<void, StoreError> outbox_delete(const std::vector<std::int64_t>& seqs);
  Result<std::int64_t, StoreError> outbox_count(std::string_view pirep);

  // Outbox rows and a key's new text, all or nothing: the rows a flight
  // queues and the save that records them commit together, so a flight read
  // back after a crash never queues its events a second time.
  struct Push {
    OutboxKind kind;
    std::string json;
  };
  Result<void, StoreError> push_and_put(
      std::string_view pirep, const std::vector<Push>& rows,
      std::optional<std::pair<std::string_view, std::string_view>> kv);
  Result<void, StoreError> outbox_clear(std::string_view pirep);

  struct Impl;

 private:
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnel
