/*
 * Wraps one SQLite statement: Prepare compiles it, the bind calls fill its parameters, Step or Run
 * executes it, and the column getters read the current row. Bind calls can be chained because an
 * error waits in bind_rc_ until the next Step reports it. Call Reset before binding and running
 * the statement again.
 */
#include "gateway/sqlite_stmt.h"

#include <fmt/format.h>

namespace gateway {

base::Error SqliteError(sqlite3* db, std::string_view context) {
  // The message belongs to the connection's latest call, so build the error before using db again.
  return base::Errorf("{}: {}", context, sqlite3_errmsg(db));
}

base::Result<Stmt> Stmt::Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  base::SqliteStmt owned(raw);
  if (rc != SQLITE_OK) return base::Fail(SqliteError(db, "preparing a statement"));
  return Stmt(db, std::move(owned));
}

Stmt& Stmt::Bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so `v` need not live until Step.
  int rc = sqlite3_bind_text(stmt_.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Stmt& Stmt::Bind(int i, std::int64_t v) {
  int rc = sqlite3_bind_int64(stmt_.get(), i, v);
  if (rc != SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Stmt& Stmt::BindBlob(int i, std::span<const std::byte> v) {
  int rc = sqlite3_bind_blob(stmt_.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) bind_rc_ = rc;
  return *this;
}

base::Result<bool> Stmt::Step() {
  if (bind_rc_ != SQLITE_OK) return base::Fail(base::Errorf("binding a parameter: {}", sqlite3_errstr(bind_rc_)));
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::Fail(SqliteError(db_, "running a statement"));
}

void Stmt::Reset() {
  sqlite3_reset(stmt_.get());
  // sqlite3_reset keeps the bindings; clearing them makes parameters that are not bound again
  // NULL.
  sqlite3_clear_bindings(stmt_.get());
  bind_rc_ = SQLITE_OK;
}

base::Status Stmt::Run() {
  auto r = Step();
  if (!r) return base::Fail(std::move(r.error()));
  return {};
}

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_.get(), col);
  // The length is read after the text, since that call may convert the value and change its size.
  int n = sqlite3_column_bytes(stmt_.get(), col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_.get(), col); }

// The span points into SQLite's own memory: copy the bytes before the next Step or Reset.
std::span<const std::byte> Stmt::Blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_.get(), col);
  int n = sqlite3_column_bytes(stmt_.get(), col);
  if (!p) return {};
  return {static_cast<const std::byte*>(p), static_cast<size_t>(n)};
}

}  // namespace gateway
