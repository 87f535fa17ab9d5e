#pragma once

// A prepared statement bound to its connection, for the store's own queries.
// Only store.cc includes this header, so sqlite3.h stays out of every other
// file of the gateway.

#include "base/error.h"
#include "base/handles.h"

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gateway {

class Stmt {
 public:
  static base::Result<Stmt> Prepare(sqlite3* db, std::string_view sql);

  Stmt& Bind(int i, std::string_view v);
  Stmt& Bind(int i, std::int64_t v);
  Stmt& Bind(int i, int v) { return Bind(i, static_cast<std::int64_t>(v)); }
  Stmt& Bind(int i, bool v) { return Bind(i, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& BindBlob(int i, std::span<const std::byte> v);

  // True while a row is available; an error when the statement failed.
  base::Result<bool> Step();
  // Makes the statement ready to run again with new bindings.
  void Reset();
  // Runs a statement that returns no rows.
  base::Status Run();

  std::string Text(int col) const;
  std::int64_t Int(int col) const;
  std::span<const std::byte> Blob(int col) const;

 private:
  Stmt(sqlite3* db, base::SqliteStmt s) : db_(db), stmt_(std::move(s)) {}
  sqlite3* db_;
  base::SqliteStmt stmt_;
  int bind_rc_ = SQLITE_OK;
};

base::Error SqliteError(sqlite3* db, std::string_view context);

// Calls `row(stmt)` for every row the statement yields.
template <class F>
base::Status ForEachRow(Stmt& s, F&& row) {
  for (;;) {
    auto more = s.Step();
    if (!more) return base::Fail(std::move(more.error()));
    if (!*more) return {};
    row(s);
  }
}

}  // namespace gateway
