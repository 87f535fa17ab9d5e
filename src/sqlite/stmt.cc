/*
 * Wraps SQLite's prepared statements so that failures come back as base errors. Binds can be
 * chained because they only remember the first failing code, which Step reports before it runs
 * anything. Column readers apply to the row for which Step has just returned true, and Reset
 * readies the statement for new values.
 */
#include "sqlite/stmt.h"

#include <sqlite3.h>

namespace sqlite {
namespace {

const Errors kDefaultErrors;

}  // namespace

// The v2 close accepts a connection that still has statements and finishes closing once the last
// is finalized.
void DbDeleter::operator()(sqlite3* h) const { sqlite3_close_v2(h); }
void StmtDeleter::operator()(sqlite3_stmt* h) const { sqlite3_finalize(h); }

// The message is that of the connection's latest call, so this must come before any other call on
// it.
base::Error Failure(sqlite3* db, std::string_view context) {
  return base::Errorf("{}: {}", context, sqlite3_errmsg(db));
}

base::Error Errors::Failed(sqlite3* db, int rc, Call call) const {
  switch (call) {
    case Call::Prepare:
      return Failure(db, "preparing a statement");
    case Call::Bind:
      // The connection's message may already speak of a later call.
      return base::Errorf("binding a parameter: {}", sqlite3_errstr(rc));
    case Call::Step:
      break;
  }
  return Failure(db, "running a statement");
}

// Keeps the `errors` pointer, not a copy, so the object must outlive the statement. Only the first
// statement in `sql` is compiled.
base::Result<Stmt> Stmt::Prepare(sqlite3* db, std::string_view sql, const Errors* errors) {
  if (errors == nullptr) errors = &kDefaultErrors;
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  StmtPtr owned(raw);
  if (rc != SQLITE_OK) return base::Fail(errors->Failed(db, rc, Call::Prepare));
  return Stmt(db, std::move(owned), errors);
}

void Stmt::UseErrors(const Errors* errors) { errors_ = errors != nullptr ? errors : &kDefaultErrors; }

base::Error Stmt::failed(int rc, Call call) const { return errors_->Failed(db_, rc, call); }

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so `v` may go away
// afterwards.
Stmt& Stmt::Bind(int i, std::string_view v) {
  const int rc = sqlite3_bind_text64(stmt_.get(), i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Stmt& Stmt::Bind(int i, std::int64_t v) {
  const int rc = sqlite3_bind_int64(stmt_.get(), i, v);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Stmt& Stmt::BindBlob(int i, std::span<const std::byte> v) {
  const int rc = sqlite3_bind_blob64(stmt_.get(), i, v.data(), v.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

base::Status Stmt::Bound() const {
  if (bind_rc_ != SQLITE_OK) return base::Fail(failed(bind_rc_, Call::Bind));
  return {};
}

base::Result<bool> Stmt::Step() {
  TKB_TRY(Bound());
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::Fail(failed(rc, Call::Step));
}

// Steps once and drops whether a row came; it does not reset.
base::Status Stmt::Run() {
  auto r = Step();
  if (!r) return base::Fail(std::move(r.error()));
  return {};
}

// The result of sqlite3_reset only repeats a failure that Step already returned. Resetting keeps
// the bindings, so they are cleared separately and parameters not bound again are NULL.
void Stmt::Reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  bind_rc_ = SQLITE_OK;
}

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_.get(), col);
  if (!p) return {};
  // The length is asked for after the text, since the conversion to text can change it.
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
}

// Points into SQLite's memory: valid only until the next Step, Reset or the statement's end.
std::string_view Stmt::TextView(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_.get(), col);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p),
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
}

std::int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_.get(), col); }

// Lives as long as a TextView does. NULL and a zero-length blob both give an empty span.
std::span<const std::byte> Stmt::Blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_.get(), col);
  if (!p) return {};
  return {static_cast<const std::byte*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col))};
}

}  // namespace sqlite
