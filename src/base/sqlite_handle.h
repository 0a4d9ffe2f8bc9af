#pragma once
// Owning handles for SQLite. Include from .cpp files of libraries that link SQLite.
//
//   SqliteStatement stmt;
//   if (sqlite3_prepare_v2(db, sql, -1, out_ptr(stmt), nullptr) != SQLITE_OK) ...
#include <sqlite3.h>

#include "base/c_handle.h"

namespace tarnel {

// sqlite3_close_v2 defers the close until the last statement is finalized.
using SqliteDatabase = CHandle<sqlite3, sqlite3_close_v2>;
using SqliteStatement = CHandle<sqlite3_stmt, sqlite3_finalize>;
// Text SQLite allocated (an error message of sqlite3_exec, sqlite3_mprintf).
using SqliteText = CHandle<char, sqlite3_free>;

}  // namespace tarnel
