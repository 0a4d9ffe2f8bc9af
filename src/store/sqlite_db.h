#pragma once
// The one RAII wrapper around SQLite used by the store: a connection and its
// prepared statements. SQLite's own types stay inside sqlite_db.cpp.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/store.h"

namespace tarnel::sqlite {

class Statement;

class Connection {
 public:
  // Read-write, created when missing, URI names allowed, no per-connection
  // mutex (the owner serialises every use), extended result codes and the
  // given busy time-out.
  static Result<Connection, StoreError> open(const std::filesystem::path& path,
                                             int busy_timeout_ms);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Runs a batch of statements without parameters.
  Result<void, StoreError> exec(const char* sql);
  Result<Statement, StoreError> prepare(std::string_view sql);
  // The same, compiled once per connection and kept: the statement comes back reset, and is
  // reset again (without its bindings) when the Statement goes out of scope. For the
  // statements that run over and over; the Statement must not outlive the connection.
  Result<Statement, StoreError> prepare_cached(std::string_view sql);
  bool in_transaction() const;
  StoreError last_error() const;

  struct Handle;

 private:
  explicit Connection(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// A prepared statement, finalised when it goes out of scope. Parameters are
// numbered from 1, columns from 0.
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  Result<void, StoreError> bind_text(int index, std::string_view text);
  Result<void, StoreError> bind_int64(int index, std::int64_t value);
  // True: a row is ready; false: the statement has run to its end.
  Result<bool, StoreError> step();
  // Runs a statement that answers no rows.
  Result<void, StoreError> run();
  Result<void, StoreError> reset();
  // A text column; refused when the column is not text or not UTF-8.
  Result<std::string, StoreError> column_text(int index);
  // An integer column; refused when the column is not an integer.
  Result<std::int64_t, StoreError> column_int64(int index);

  struct Handle;

 private:
  friend class Connection;
  explicit Statement(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace tarnel::sqlite
