#pragma once

// Owners for SQLite connections and statements, and one prepared-statement
// wrapper that binds, steps and reads columns, for the ledger and the local
// gateway alike. sqlite3.h stays in stmt.cc.
//
// A Stmt belongs to the thread that uses its connection; it does no locking.

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

struct DbDeleter {
  void operator()(sqlite3* h) const;  // sqlite3_close_v2
};
struct StmtDeleter {
  void operator()(sqlite3_stmt* h) const;
};
using Db = std::unique_ptr<sqlite3, DbDeleter>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// `context: ` and the connection's message for its last failure.
base::Error Failure(sqlite3* db, std::string_view context);

// The call of a statement that failed.
enum class Call { Prepare, Bind, Step };

// Turns a failed call's result code into an error. The default names the
// call: "preparing a statement: ", "binding a parameter: " or "running a
// statement: ", then SQLite's message. A user that knows better why a call
// failed (a cancelled context behind an interrupt) says so in its own.
class Errors {
 public:
  virtual ~Errors() = default;
  virtual base::Error Failed(sqlite3* db, int rc, Call call) const;
};

class Stmt {
 public:
  // Prepares `sql` on `db`. `errors`, when given, must outlive the statement.
  static base::Result<Stmt> Prepare(sqlite3* db, std::string_view sql, const Errors* errors = nullptr);

  // Parameters count from 1. Text and blobs are copied, so arguments may be
  // temporaries. A failed bind is kept and reported by Bound and Step.
  Stmt& Bind(int i, std::string_view v);
  Stmt& Bind(int i, const char* v) { return Bind(i, std::string_view(v)); }
  Stmt& Bind(int i, std::int64_t v);
  Stmt& Bind(int i, int v) { return Bind(i, static_cast<std::int64_t>(v)); }
  Stmt& Bind(int i, bool v) { return Bind(i, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& BindBlob(int i, std::span<const std::byte> v);
  Stmt& Bind(int i, std::span<const std::byte> v) { return BindBlob(i, v); }

  // The error of the first failed bind since preparing or the last Reset.
  base::Status Bound() const;
  // True while a row is available; an error when binding or the statement
  // failed.
  base::Result<bool> Step();
  // Runs a statement that returns no rows.
  base::Status Run();
  // Makes the statement ready to run again with new bindings.
  void Reset();

  // Turns errors into messages through `errors` from now on, which must
  // outlive the statement's next calls (null: the default messages). A
  // statement kept prepared across calls lends itself to the caller of the
  // moment.
  void UseErrors(const Errors* errors);

  // Columns count from 0; NULL reads as empty or zero.
  std::string Text(int col) const;
  // The same without a copy: valid until the statement steps or is reset.
  std::string_view TextView(int col) const;
  std::int64_t Int(int col) const;
  std::span<const std::byte> Blob(int col) const;

 private:
  Stmt(sqlite3* db, StmtPtr s, const Errors* errors) : db_(db), stmt_(std::move(s)), errors_(errors) {}
  base::Error failed(int rc, Call call) const;

  sqlite3* db_;
  StmtPtr stmt_;
  const Errors* errors_;
  int bind_rc_ = 0;  // SQLITE_OK
};

// Calls `row(stmt)` for every row the statement yields; stops at the first
// error and returns it.
template <class F>
base::Status ForEachRow(Stmt& s, F&& row) {
  for (;;) {
    auto more = s.Step();
    if (!more) return base::Fail(std::move(more.error()));
    if (!*more) return {};
    row(s);
  }
}

}  // namespace sqlite
