#include "kbsync/ledger.h"

#include "base/files.h"
#include "base/paths.h"
#include "sqlite/stmt.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <system_error>
#include <utility>

namespace kbsync {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr auto kBusyTimeout = milliseconds(10000);
// How often, in virtual machine steps, a running statement looks at its
// context: often enough to stop within a millisecond, rarely enough to cost
// nothing measurable.
constexpr int kProgressSteps = 1000;

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS documents (
  gateway    TEXT NOT NULL,
  collection TEXT NOT NULL,
  name       TEXT NOT NULL,
  file       TEXT NOT NULL,
  size       INTEGER NOT NULL,
  mtime_ns   INTEGER NOT NULL,
  digest     TEXT NOT NULL,
  state      TEXT NOT NULL,
  reason     TEXT NOT NULL DEFAULT '',
  chunks     INTEGER NOT NULL DEFAULT 0,
  at_ms      INTEGER NOT NULL,
  PRIMARY KEY (gateway, collection, name)
);
CREATE INDEX IF NOT EXISTS documents_by_file ON documents (file);
CREATE TABLE IF NOT EXISTS runs (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  gateway    TEXT NOT NULL,
  collection TEXT NOT NULL,
  started_ms INTEGER NOT NULL,
  ended_ms   INTEGER NOT NULL DEFAULT 0,
  sent       INTEGER NOT NULL DEFAULT 0,
  unchanged  INTEGER NOT NULL DEFAULT 0,
  skipped    INTEGER NOT NULL DEFAULT 0,
  failed     INTEGER NOT NULL DEFAULT 0,
  deleted    INTEGER NOT NULL DEFAULT 0
);)";

// Apart from the script above, whose tables ledgers on disk already hold
// as they are: the file system each root of a collection lay on when a run
// last walked it, so that --delete can tell a disk put in another's place.
// Ledgers written before it gain it when next opened.
constexpr const char* kRootsSchema = R"(
CREATE TABLE IF NOT EXISTS root_devices (
  gateway    TEXT NOT NULL,
  collection TEXT NOT NULL,
  root       TEXT NOT NULL,
  device     INTEGER NOT NULL,
  PRIMARY KEY (gateway, collection, root)
);)";
// Vectors kept for chunk texts. Its own script, run after the one above, so
// that the tables older versions made stay exactly as they were. A vector is
// its floats as little-endian IEEE-754 binary32, four bytes each: text would
// not give every float back bit for bit. The index serves the pruning, which
// goes by last use and counts a vector's bytes from its dimensions: a vector
// fills a page and more, and reading every row to sum their lengths took
// seconds.
constexpr const char* kVectorSchema = R"(
CREATE TABLE IF NOT EXISTS embed_cache (
  gateway     TEXT NOT NULL,
  collection  TEXT NOT NULL,
  model       TEXT NOT NULL,
  dims        INTEGER NOT NULL,
  text_sha256 BLOB NOT NULL,
  vector      BLOB NOT NULL,
  used_ms     INTEGER NOT NULL,
  PRIMARY KEY (gateway, collection, model, dims, text_sha256)
);
CREATE INDEX IF NOT EXISTS embed_cache_by_use ON embed_cache (used_ms, dims);)";

constexpr const char* kPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 10000; PRAGMA synchronous = NORMAL;";

constexpr const char* kPut =
    "INSERT INTO documents (gateway, collection, name, file, size, mtime_ns, digest, state, "
    "reason, chunks, at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
    "\t\tON CONFLICT (gateway, collection, name) DO UPDATE SET file = excluded.file, size = "
    "excluded.size,\n"
    "\t\t  mtime_ns = excluded.mtime_ns, digest = excluded.digest, state = excluded.state,\n"
    "\t\t  reason = excluded.reason, chunks = excluded.chunks, at_ms = excluded.at_ms";
constexpr const char* kEntries =
    "SELECT gateway, collection, name, file, size, mtime_ns, digest, state, reason, chunks, at_ms "
    "FROM documents WHERE gateway = ? AND collection = ? ORDER BY name";
constexpr const char* kEachEntry =
    "SELECT name, file, size, mtime_ns, digest, state, reason, chunks, at_ms "
    "FROM documents WHERE gateway = ? AND collection = ? ORDER BY name";
constexpr const char* kBegin = "BEGIN IMMEDIATE";
constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollback = "ROLLBACK";
constexpr const char* kKnown =
    "SELECT digest FROM documents WHERE file = ? AND size = ? AND mtime_ns = ? LIMIT 1";
constexpr const char* kFileDigests =
    "SELECT file, size, mtime_ns, digest FROM documents WHERE file >= ? AND file < ?";
constexpr const char* kStartRun = "INSERT INTO runs (gateway, collection, started_ms) VALUES (?, ?, ?)";
constexpr const char* kEndRun =
    "UPDATE runs SET ended_ms = ?, sent = ?, unchanged = ?, skipped = ?, failed = ?, deleted = ?\n"
    "\t\tWHERE id = ?";
constexpr const char* kRuns =
    "SELECT id, gateway, collection, started_ms, ended_ms, sent, unchanged, skipped, failed, "
    "deleted\n\t\tFROM runs ORDER BY id DESC LIMIT ?";
// Three statements, not one transaction: each leaves the ledger consistent,
// and an interrupted rename is finished by the next.
constexpr const char* kRenameDocuments = "UPDATE OR IGNORE documents SET gateway = ? WHERE gateway = ?";
constexpr const char* kDropRenamed = "DELETE FROM documents WHERE gateway = ?";
constexpr const char* kRenameRuns = "UPDATE runs SET gateway = ? WHERE gateway = ?";
constexpr const char* kRenameRoots = "UPDATE OR IGNORE root_devices SET gateway = ? WHERE gateway = ?";
constexpr const char* kDropRenamedRoots = "DELETE FROM root_devices WHERE gateway = ?";
constexpr const char* kRootDevice =
    "SELECT device FROM root_devices WHERE gateway = ? AND collection = ? AND root = ?";
constexpr const char* kSetRootDevice =
    "INSERT INTO root_devices (gateway, collection, root, device) VALUES (?, ?, ?, ?)\n"
    "\t\tON CONFLICT (gateway, collection, root) DO UPDATE SET device = excluded.device";
constexpr const char* kSecureDeleteOn = "PRAGMA secure_delete = ON";
constexpr const char* kSecureDeleteOff = "PRAGMA secure_delete = OFF";
constexpr const char* kSecureDeleteFast = "PRAGMA secure_delete = FAST";
constexpr const char* kSecureDelete = "PRAGMA secure_delete";
constexpr const char* kForget = "DELETE FROM documents WHERE gateway = ? AND collection = ? AND name = ?";
constexpr const char* kKeptVector =
    "SELECT vector FROM embed_cache WHERE gateway = ? AND collection = ? AND model = ? AND dims = ? AND "
    "text_sha256 = ?";
constexpr const char* kPutVector =
    "INSERT INTO embed_cache (gateway, collection, model, dims, text_sha256, vector, used_ms) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "\t\tON CONFLICT (gateway, collection, model, dims, text_sha256) DO UPDATE SET vector = "
    "excluded.vector,\n"
    "\t\t  used_ms = excluded.used_ms";
constexpr const char* kUseVector =
    "UPDATE embed_cache SET used_ms = max(used_ms, ?) WHERE gateway = ? AND collection = ? AND model = ? AND "
    "dims = ? AND text_sha256 = ?";
constexpr const char* kDropUnusedVectors = "DELETE FROM embed_cache WHERE used_ms < ?";
constexpr const char* kKeptVectorBytes = "SELECT coalesce(sum(dims), 0) * 4 FROM embed_cache";
// The newest first, keeping rows while their running total of bytes stays
// within the limit.
constexpr const char* kDropVectorsBeyond =
    "DELETE FROM embed_cache WHERE rowid IN (SELECT rowid FROM (SELECT rowid, sum(dims * 4) OVER "
    "(ORDER BY used_ms DESC ROWS UNBOUNDED PRECEDING) AS total FROM embed_cache) WHERE total > ?)";

// The words `documents.state` holds. Ledgers already on disk hold them too:
// they never change.
std::string_view stateWord(RowState s) {
  switch (s) {
    case RowState::Sent:
      return "sent";
    case RowState::Skipped:
      return "skipped";
    case RowState::Failed:
      break;
  }
  return "failed";
}

RowState stateOf(std::string_view word) {
  if (word == "sent") return RowState::Sent;
  if (word == "skipped") return RowState::Skipped;
  return RowState::Failed;
}

std::int64_t toNs(base::TimePoint t) { return t.time_since_epoch().count(); }
std::int64_t toMs(base::TimePoint t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}
base::TimePoint fromNs(std::int64_t ns) { return base::TimePoint(nanoseconds(ns)); }
base::TimePoint fromMs(std::int64_t ms) { return base::TimePoint(milliseconds(ms)); }
std::int64_t nowMs() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The database's error for `rc`, with what the user can do about it: the
// message alone ("attempt to write a readonly database") does not say that
// another file can be named.
base::Error databaseError(sqlite3* db, int rc) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  switch (rc & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      message += ": check the permissions of the file, its folder and its -wal and -shm files, or use --ledger";
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      message += ": move it aside to start a new ledger, or use --ledger";
      break;
    case SQLITE_FULL:
      message += ": make room on its disk, or use --ledger";
      break;
    default:
      break;
  }
  return base::MakeError(std::move(message));
}

// Lets the statement under way see its context: the progress hook stops a
// long statement, and the busy hook replaces SQLite's own 10 s wait for
// another process's lock with one that also ends at cancellation, so that an
// interrupt never waits out the full busy time.
class ContextWatch : public sqlite::Errors {
 public:
  ContextWatch(sqlite3* db, const base::Context& ctx) : db_(db), ctx_(ctx) {
    sqlite3_progress_handler(db_, kProgressSteps, &ContextWatch::onProgress, this);
    sqlite3_busy_handler(db_, &ContextWatch::onBusy, this);
  }
  ~ContextWatch() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_busy_timeout(db_, static_cast<int>(kBusyTimeout.count()));
  }
  ContextWatch(const ContextWatch&) = delete;
  ContextWatch& operator=(const ContextWatch&) = delete;

  base::Error Failed(sqlite3*, int rc, sqlite::Call) const override { return Err(rc); }

  // The database's error for `rc`, or the context's when the context is what
  // stopped the statement.
  base::Error Err(int rc) const {
    int primary = rc & 0xff;
    if (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY) {
      if (auto err = ctx_.Err(); !err) return err.error();
    }
    return databaseError(db_, rc);
  }

 private:
  static int onProgress(void* self) { return static_cast<ContextWatch*>(self)->ctx_.Done() ? 1 : 0; }

  static int onBusy(void* p, int count) {
    auto* self = static_cast<ContextWatch*>(p);
    auto now = base::Clock::now();
    if (count == 0) self->busy_since_ = now;
    auto left = kBusyTimeout - (now - self->busy_since_);
    if (left <= base::Clock::duration::zero()) return 0;
    auto step = std::min<base::Clock::duration>(milliseconds(1 << std::min(count, 7)), left);
    step = std::min<base::Clock::duration>(step, milliseconds(100));
    return self->ctx_.Sleep(step) ? 1 : 0;
  }

  sqlite3* db_;
  const base::Context& ctx_;
  base::Clock::time_point busy_since_{};
};

std::span<const std::byte> bytesOf(const digestBytes& d) { return std::as_bytes(std::span(d)); }

// A vector as embed_cache.vector holds it, the same on every machine.
std::vector<std::byte> vectorBlob(const std::vector<float>& v) {
  std::vector<std::byte> out(v.size() * sizeof(std::uint32_t));
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(v[i]);
    for (std::size_t b = 0; b < sizeof bits; ++b) {
      out[i * sizeof bits + b] = std::byte((bits >> (8 * b)) & 0xff);
    }
  }
  return out;
}

// The vector of `blob`; empty when it does not hold `dims` floats.
std::vector<float> vectorOf(std::span<const std::byte> blob, int dims) {
  if (dims <= 0 || blob.size() != static_cast<std::size_t>(dims) * sizeof(std::uint32_t)) return {};
  std::vector<float> out(static_cast<std::size_t>(dims));
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < sizeof bits; ++b) {
      bits |= static_cast<std::uint32_t>(blob[i * sizeof bits + b]) << (8 * b);
    }
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

Entry scanEntry(const sqlite::Stmt& s) {
  Entry e;
  e.Gateway = s.Text(0);
  e.Collection = s.Text(1);
  e.Name = s.Text(2);
  e.File = s.Text(3);
  e.Size = s.Int(4);
  e.MTime = fromNs(s.Int(5));
  e.Digest = s.Text(6);
  e.State = stateOf(s.TextView(7));
  e.Reason = s.Text(8);
  e.Chunks = static_cast<int>(s.Int(9));
  e.At = fromMs(s.Int(10));
  return e;
}

Run scanRun(const sqlite::Stmt& s) {
  Run r;
  r.ID = s.Int(0);
  r.Gateway = s.Text(1);
  r.Collection = s.Text(2);
  r.Started = fromMs(s.Int(3));
  r.Finished = fromMs(s.Int(4));
  r.Sent = static_cast<int>(s.Int(5));
  r.Unchanged = static_cast<int>(s.Int(6));
  r.Skipped = static_cast<int>(s.Int(7));
  r.Failed = static_cast<int>(s.Int(8));
  r.Delete = static_cast<int>(s.Int(9));
  return r;
}

}  // namespace

// One statement on the connection. It holds the connection's lock from
// preparation until it is destroyed, so a listing keeps the connection until
// its last row is read; a statement made under a lock its caller already
// holds (Held) leaves the lock alone. Statements are prepared once and kept
// by the ledger, and reset when the Statement ends.
class Ledger::Statement {
 public:
  enum class Use { Read, Write };
  struct Held {};
  Statement(Ledger& l, const base::Context& ctx, Use use) : Statement(l, ctx, use, Held{}) { lock_.lock(); }
  Statement(Ledger& l, const base::Context& ctx, Use use, Held)
      : lock_(l.mu_, std::defer_lock), ledger_(l), db_(l.db_.get()), ctx_(ctx), use_(use) {}
  ~Statement() {
    if (stmt_) stmt_->Reset();
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  template <class... Args>
  base::Status Prepare(const char* sql, const Args&... args) {
    if (!db_) return base::Fail(base::MakeError("the ledger is closed"));
    if (auto err = ctx_.Err(); !err) return base::Fail(err.error());
    watch_.emplace(db_, ctx_);
    auto kept = ledger_.statements_.find(sql);
    if (kept == ledger_.statements_.end()) {
      auto prepared = sqlite::Stmt::Prepare(db_, sql, &*watch_);
      if (!prepared) return base::Fail(named(std::move(prepared.error())));
      kept = ledger_.statements_.emplace(sql, std::move(*prepared)).first;
    } else {
      kept->second.UseErrors(&*watch_);
    }
    stmt_ = &kept->second;
    int i = 0;
    (stmt_->Bind(++i, args), ...);
    if (auto bound = stmt_->Bound(); !bound) return base::Fail(named(std::move(bound.error())));
    return {};
  }

  // True with a row to read, false when done.
  base::Result<bool> Step() {
    auto row = stmt_->Step();
    if (!row) return base::Fail(named(std::move(row.error())));
    return row;
  }

  // Steps a statement that returns no rows.
  base::Status Exec() {
    if (auto ran = stmt_->Run(); !ran) return base::Fail(named(std::move(ran.error())));
    return {};
  }

  // Every remaining row, each read by `scan`. An error at any row gives the
  // error alone: a partial listing would look like a complete one.
  template <class T, class Scan>
  base::Result<std::vector<T>> ReadAll(Scan scan) {
    std::vector<T> out;
    auto read = sqlite::ForEachRow(*stmt_, [&](const sqlite::Stmt& row) { out.push_back(scan(row)); });
    if (!read) return base::Fail(named(std::move(read.error())));
    return out;
  }

  const sqlite::Stmt& row() const { return *stmt_; }
  std::int64_t LastInsertID() const { return sqlite3_last_insert_rowid(db_); }

 private:
  // The database's errors name the file; the context's are about the run.
  base::Error named(base::Error e) const {
    if (e.code != base::Code::Other) return e;
    return base::Wrap(std::move(e), (use_ == Use::Read ? "reading the ledger " : "writing the ledger ") +
                                        base::PathText(ledger_.path_));
  }

  std::unique_lock<std::mutex> lock_;
  Ledger& ledger_;
  sqlite3* db_;
  const base::Context& ctx_;
  Use use_;
  std::optional<ContextWatch> watch_;  // declared before stmt_'s use ends: outlives it
  sqlite::Stmt* stmt_ = nullptr;
};

EntryView viewOf(const Entry& e) {
  return EntryView{e.Name, e.File, e.Size, e.MTime, digestValue::of(e.Digest), e.State, e.Reason, e.Chunks, e.At};
}

base::Result<std::filesystem::path> DefaultLedgerPath() {
  auto dir = base::UserConfigDir();
  if (!dir) return base::Fail(std::move(dir.error()));
  return *dir / "tolvo-kb" / "ledger.db";
}

base::Result<std::unique_ptr<Ledger>> OpenLedger(const base::Context& ctx,
                                                 const std::filesystem::path& path) {
  TKB_TRY(ctx.Err());
  TKB_TRY(base::MakePrivateDirs(path.parent_path()));

  // The database and its journals are made owner-only (0600; on Windows an
  // access list for the user alone) before SQLite first touches them: on
  // POSIX systems SQLite gives its journals the database's permission, but
  // on Windows they would inherit the folder's access list, and a ledger put
  // in a shared folder with --ledger would be readable by everyone there.
  // SQLite takes the empty journals as it would have made them. A file that
  // is there already is restricted now, while nothing holds it open (on
  // Windows an open journal may refuse a new access list), and again once
  // the database is open, for what SQLite made meanwhile.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path file = path;
    file += suffix;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      (void)base::RestrictToOwner(file);
    } else if (!ec) {
      (void)base::WriteNewPrivateFile(file, "");
    }
  }

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(base::PathText(path).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite::Db db(raw);
  auto opening = [&](base::Error e) {
    return base::Fail(base::Wrap(std::move(e), "opening the ledger " + base::PathText(path)));
  };
  if (rc != SQLITE_OK) return opening(databaseError(raw, rc));
  sqlite3_extended_result_codes(db.get(), 1);
  {
    // Switching to WAL is the first statement that reads the file, so it is
    // where a file that is not a database shows itself; it may also wait for
    // another process's lock, which the watch's busy wait covers.
    ContextWatch watch(db.get(), ctx);
    rc = sqlite3_exec(db.get(), kPragmas, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return opening(watch.Err(rc));
  }
  for (const char* script : {kSchema, kRootsSchema, kVectorSchema}) {
    ContextWatch watch(db.get(), ctx);
    rc = sqlite3_exec(db.get(), script, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return opening(watch.Err(rc));
  }
  // A ledger that was there before is the user's alone from now on too.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path file = path;
    file += suffix;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) (void)base::RestrictToOwner(file);
  }
  return std::unique_ptr<Ledger>(new Ledger(std::move(db), path));
}

Ledger::Ledger(sqlite::Db db, std::filesystem::path path) : path_(std::move(path)), db_(std::move(db)) {}

Ledger::~Ledger() = default;

base::Status Ledger::Close() {
  std::scoped_lock lock(mu_);
  if (!db_) return {};
  statements_.clear();  // a connection with statements left would not close
  sqlite3* db = db_.release();
  if (int rc = sqlite3_close(db); rc != SQLITE_OK) {
    auto err = base::Wrap(databaseError(db, rc), "closing the ledger " + base::PathText(path_));
    sqlite3_close_v2(db);  // closes as soon as whatever holds it lets go
    return base::Fail(std::move(err));
  }
  return {};
}

base::Status Ledger::Put(const base::Context& ctx, const Entry& e) {
  std::int64_t at = e.At == base::TimePoint{} ? nowMs() : toMs(e.At);
  Statement st(*this, ctx, Statement::Use::Write);
  TKB_TRY(st.Prepare(kPut, e.Gateway, e.Collection, e.Name, e.File, e.Size, toNs(e.MTime), e.Digest,
                     stateWord(e.State), e.Reason, e.Chunks, at));
  return st.Exec();
}

base::Status Ledger::inTransaction(const base::Context& ctx, const std::function<base::Status()>& body) {
  auto exec = [&](const base::Context& c, const char* sql) -> base::Status {
    Statement st(*this, c, Statement::Use::Write, Statement::Held{});
    TKB_TRY(st.Prepare(sql));
    return st.Exec();
  };
  TKB_TRY(exec(ctx, kBegin));
  base::Status done = body();
  if (done) done = exec(ctx, kCommit);
  if (!done) (void)exec(base::WithoutCancel(ctx), kRollback);
  return done;
}

base::Status Ledger::PutAll(const base::Context& ctx, std::span<const Entry> rows) {
  if (rows.empty()) return {};
  const std::int64_t now = nowMs();
  std::scoped_lock lock(mu_);
  return inTransaction(ctx, [&]() -> base::Status {
    for (const Entry& e : rows) {
      std::int64_t at = e.At == base::TimePoint{} ? now : toMs(e.At);
      Statement st(*this, ctx, Statement::Use::Write, Statement::Held{});
      TKB_TRY(st.Prepare(kPut, e.Gateway, e.Collection, e.Name, e.File, e.Size, toNs(e.MTime), e.Digest,
                         stateWord(e.State), e.Reason, e.Chunks, at));
      TKB_TRY(st.Exec());
    }
    return {};
  });
}

base::Result<std::vector<Entry>> Ledger::Entries(const base::Context& ctx, const std::string& gateway,
                                                 const std::string& collection) {
  Statement st(*this, ctx, Statement::Use::Read);
  TKB_TRY(st.Prepare(kEntries, gateway, collection));
  return st.ReadAll<Entry>(scanEntry);
}

base::Status Ledger::EachEntry(const base::Context& ctx, const std::string& gateway,
                               const std::string& collection,
                               const std::function<void(const EntryView&)>& row) {
  Statement st(*this, ctx, Statement::Use::Read);
  TKB_TRY(st.Prepare(kEachEntry, gateway, collection));
  for (;;) {
    auto more = st.Step();
    if (!more) return base::Fail(std::move(more.error()));
    if (!*more) return {};
    const sqlite::Stmt& r = st.row();
    row(EntryView{r.TextView(0), r.TextView(1), r.Int(2), fromNs(r.Int(3)), digestValue::of(r.TextView(4)),
                  stateOf(r.TextView(5)), r.TextView(6), static_cast<int>(r.Int(7)), fromMs(r.Int(8))});
  }
}

std::optional<std::string> Ledger::Known(const base::Context& ctx, std::string_view file, std::int64_t size,
                                         base::TimePoint mtime) {
  Statement st(*this, ctx, Statement::Use::Read);
  if (!st.Prepare(kKnown, file, size, toNs(mtime))) return std::nullopt;
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  return st.row().Text(0);
}

base::Status Ledger::EachFileDigest(
    const base::Context& ctx, const std::string& from, const std::string& to,
    const std::function<void(std::string_view file, std::int64_t size, base::TimePoint mtime,
                             std::string_view digest)>& row) {
  Statement st(*this, ctx, Statement::Use::Read);
  TKB_TRY(st.Prepare(kFileDigests, from, to));
  for (;;) {
    auto more = st.Step();
    if (!more) return base::Fail(std::move(more.error()));
    if (!*more) return {};
    const sqlite::Stmt& r = st.row();
    row(r.TextView(0), r.Int(1), fromNs(r.Int(2)), r.TextView(3));
  }
}

base::Result<std::int64_t> Ledger::StartRun(const base::Context& ctx, const std::string& gateway,
                                            const std::string& collection) {
  Statement st(*this, ctx, Statement::Use::Write);
  TKB_TRY(st.Prepare(kStartRun, gateway, collection, nowMs()));
  TKB_TRY(st.Exec());
  return st.LastInsertID();
}

base::Status Ledger::EndRun(const base::Context& ctx, std::int64_t id, const Run& counts) {
  Statement st(*this, ctx, Statement::Use::Write);
  TKB_TRY(st.Prepare(kEndRun, nowMs(), counts.Sent, counts.Unchanged, counts.Skipped, counts.Failed,
                     counts.Delete, id));
  return st.Exec();
}

base::Result<std::vector<Run>> Ledger::Runs(const base::Context& ctx, int limit) {
  Statement st(*this, ctx, Statement::Use::Read);
  TKB_TRY(st.Prepare(kRuns, limit));
  return st.ReadAll<Run>(scanRun);
}

base::Status Ledger::RenameGateway(const base::Context& ctx, const std::string& from, const std::string& to) {
  auto exec = [&](const base::Context& c, const char* sql, const auto&... args) -> base::Status {
    Statement st(*this, c, Statement::Use::Write);
    TKB_TRY(st.Prepare(sql, args...));
    return st.Exec();
  };
  // The old identity may hold a password: SQLite would leave the bytes of
  // the rows it rewrites in the file's free space unless told to clear them.
  TKB_TRY(exec(ctx, kSecureDeleteOn));
  auto renamed = [&]() -> base::Status {
    TKB_TRY(exec(ctx, kRenameDocuments, to, from));
    TKB_TRY(exec(ctx, kDropRenamed, from));
    TKB_TRY(exec(ctx, kRenameRoots, to, from));
    TKB_TRY(exec(ctx, kDropRenamedRoots, from));
    return exec(ctx, kRenameRuns, to, from);
  }();
  auto restored = exec(base::WithoutCancel(ctx), kSecureDeleteOff);
  if (!renamed) return renamed;
  return restored;
}

base::Result<std::optional<std::uint64_t>> Ledger::RootDevice(const base::Context& ctx, const std::string& gateway,
                                                                const std::string& collection,
                                                                const std::string& root) {
  Statement st(*this, ctx, Statement::Use::Read);
  TKB_TRY(st.Prepare(kRootDevice, gateway, collection, root));
  auto row = st.Step();
  if (!row) return base::Fail(std::move(row.error()));
  if (!*row) return std::optional<std::uint64_t>();
  // SQLite keeps signed integers: the device's bits go in and come out as
  // they are.
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.row().Int(0)));
}

base::Status Ledger::SetRootDevice(const base::Context& ctx, const std::string& gateway,
                                   const std::string& collection, const std::string& root, std::uint64_t device) {
  Statement st(*this, ctx, Statement::Use::Write);
  TKB_TRY(st.Prepare(kSetRootDevice, gateway, collection, root, static_cast<std::int64_t>(device)));
  return st.Exec();
}

base::Status Ledger::Forget(const base::Context& ctx, const std::string& gateway,
                            const std::string& collection, const std::string& name) {
  Statement st(*this, ctx, Statement::Use::Write);
  TKB_TRY(st.Prepare(kForget, gateway, collection, name));
  return st.Exec();
}

base::Result<std::vector<std::vector<float>>> Ledger::KeptVectors(const base::Context& ctx,
                                                                  const VectorScope& scope,
                                                                  std::span<const digestBytes> texts) {
  std::vector<std::vector<float>> out(texts.size());
  std::scoped_lock lock(mu_);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Statement st(*this, ctx, Statement::Use::Read, Statement::Held{});
    TKB_TRY(
        st.Prepare(kKeptVector, scope.Gateway, scope.Collection, scope.Model, scope.Dims, bytesOf(texts[i])));
    auto row = st.Step();
    if (!row) return base::Fail(std::move(row.error()));
    if (*row) out[i] = vectorOf(st.row().Blob(0), scope.Dims);
  }
  return out;
}

base::Status Ledger::PutVectors(const base::Context& ctx, std::span<const KeptVector> rows) {
  if (rows.empty()) return {};
  const std::int64_t now = nowMs();
  std::scoped_lock lock(mu_);
  return inTransaction(ctx, [&]() -> base::Status {
    for (const KeptVector& v : rows) {
      const std::int64_t used = v.Used == base::TimePoint{} ? now : toMs(v.Used);
      const VectorScope& k = v.Scope;
      Statement st(*this, ctx, Statement::Use::Write, Statement::Held{});
      if (v.Vector.empty()) {
        TKB_TRY(st.Prepare(kUseVector, used, k.Gateway, k.Collection, k.Model, k.Dims, bytesOf(v.Text)));
      } else {
        const std::vector<std::byte> blob = vectorBlob(v.Vector);
        TKB_TRY(st.Prepare(kPutVector, k.Gateway, k.Collection, k.Model, k.Dims, bytesOf(v.Text),
                           std::span<const std::byte>(blob), used));
      }
      TKB_TRY(st.Exec());
    }
    return {};
  });
}

base::Status Ledger::PruneVectors(const base::Context& ctx, base::TimePoint unused_since,
                                  std::int64_t max_bytes) {
  std::scoped_lock lock(mu_);
  auto exec = [&](const base::Context& c, const char* sql, const auto&... args) -> base::Status {
    Statement st(*this, c, Statement::Use::Write, Statement::Held{});
    TKB_TRY(st.Prepare(sql, args...));
    return st.Exec();
  };
  auto number = [&](const char* sql) -> base::Result<std::int64_t> {
    Statement st(*this, ctx, Statement::Use::Read, Statement::Held{});
    TKB_TRY(st.Prepare(sql));
    auto row = st.Step();
    if (!row) return base::Fail(std::move(row.error()));
    return *row ? st.row().Int(0) : 0;
  };
  // Some builds of SQLite zero every page a delete frees, which made
  // dropping ten thousand vectors take half a minute; the fast form zeroes
  // only what costs no more writing. The connection's setting is restored.
  auto secure = number(kSecureDelete);
  if (!secure) return base::Fail(std::move(secure.error()));
  const char* restore = *secure == 1 ? kSecureDeleteOn : *secure == 0 ? kSecureDeleteOff : nullptr;
  if (restore) TKB_TRY(exec(ctx, kSecureDeleteFast));
  auto pruned = [&]() -> base::Status {
    TKB_TRY(exec(ctx, kDropUnusedVectors, toMs(unused_since)));
    // The sum reads the index alone; the ordered pass is needed only
    // beyond the limit.
    auto bytes = number(kKeptVectorBytes);
    if (!bytes) return base::Fail(std::move(bytes.error()));
    if (*bytes <= max_bytes) return {};
    return exec(ctx, kDropVectorsBeyond, max_bytes);
  }();
  if (restore) {
    auto restored = exec(base::WithoutCancel(ctx), restore);
    if (pruned && !restored) return restored;
  }
  return pruned;
}

}  // namespace kbsync
