#pragma once

// The ledger: a SQLite database on this machine that remembers, per gateway,
// collection and document name, what was done with each document, keeps one
// row per sync run, and doubles as a cache of file digests and of the
// vectors this machine had made of chunk texts.
//
// Thread safety: a Ledger may be used from any number of threads at once.
// Every statement runs on the one connection, one after another; a listing
// reads all its rows before the connection is free again.
//
// Cancellation: every operation that takes a Context abandons its statement
// when the context is cancelled or passes its deadline, also while waiting
// for another process's lock, and then returns the context's error
// (Code::Canceled or Code::Deadline).

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "kbsync/digest.h"
#include "sqlite/stmt.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kbsync {

// What was done with a document. `documents.state` holds it as the word
// "sent", "skipped" or "failed", which ledgers already on disk hold too:
// only ledger.cc turns one into the other. A word no version wrote reads as
// Failed, so that its file is read again.
enum class RowState : std::uint8_t { Sent, Skipped, Failed };

// One row of `documents`.
struct Entry {
  std::string Gateway;     // base address without trailing slashes
  std::string Collection;  // the collection's ID at the gateway
  std::string Name;        // document name
  std::string File;        // absolute path of the source file
  std::int64_t Size = 0;
  base::TimePoint MTime{};  // stored in whole nanoseconds
  std::string Digest;
  RowState State = RowState::Sent;
  std::string Reason;  // empty for Sent
  int Chunks = 0;
  base::TimePoint At{};  // stored in whole milliseconds; zero means "now" to Put
};

// One row of `documents` as a listing reads it, without the gateway and
// collection it was asked for, its digest as a value. The texts view the
// database's own buffers and are valid only during the call that hands the
// row over. A sync run reads the rows it keeps in this shape too, with
// views into what it keeps.
struct EntryView {
  std::string_view Name;
  std::string_view File;
  std::int64_t Size = 0;
  base::TimePoint MTime{};
  digestValue Digest;
  RowState State = RowState::Sent;
  std::string_view Reason;
  int Chunks = 0;
  base::TimePoint At{};
};

// `e` as a listing hands it over; the view is valid while `e` lives.
EntryView viewOf(const Entry& e);

// One row of `runs`.
struct Run {
  std::int64_t ID = 0;
  std::string Gateway, Collection;
  base::TimePoint Started{};
  base::TimePoint Finished{};  // zero for a run that never recorded its end
  int Sent = 0, Unchanged = 0, Skipped = 0, Failed = 0, Delete = 0;
};

// Whose vectors a kept vector is: one is only ever reused for the collection
// of the gateway it was made for, with the same model and dimensions. A
// model's name is the gateway's own, so another gateway's same name may be
// another model.
struct VectorScope {
  std::string Gateway;     // as in Entry
  std::string Collection;  // as in Entry
  std::string Model;
  int Dims = 0;
};

// One row of `embed_cache`: the vector of a chunk text, keyed by its scope
// and the SHA-256 of the text.
struct KeptVector {
  VectorScope Scope;
  digestBytes Text{};
  // The vector; empty marks the kept row as used at `Used` and changes
  // nothing else.
  std::vector<float> Vector{};
  base::TimePoint Used{};  // stored in whole milliseconds; zero means "now"
};

// The user's configuration folder, "tolvo-kb", "ledger.db". An error in
// finding the configuration folder is returned unchanged.
base::Result<std::filesystem::path> DefaultLedgerPath();

class Ledger;

// Opens (creating where missing) the ledger at `path`: its folder with
// permission 0700, the file with 0600, WAL journaling, a 10 s busy wait and
// the tables. Errors from making the folder are returned unchanged; a file
// that cannot be opened, is not a database, or is locked for longer than the
// busy wait fails with "opening the ledger PATH: " and the database's message.
//
// Every database error names the file ("opening the ledger PATH: ",
// "reading the ledger PATH: ", "writing the ledger PATH: ", "closing the
// ledger PATH: ") and, where the user can do something about it, says what
// after the database's message: a file, folder or -wal or -shm file that
// may not be written, a damaged file, a full disk. Errors of the context
// are returned as they are.
base::Result<std::unique_ptr<Ledger>> OpenLedger(const base::Context& ctx, const std::filesystem::path& path);

class Ledger {
 public:
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;
  ~Ledger();

  // Closes the database and returns its error. Later calls fail.
  base::Status Close();

  // Inserts the row, or replaces every column but the key (gateway,
  // collection, name) of the existing one. A zero `At` is stamped with now.
  base::Status Put(const base::Context& ctx, const Entry& e);

  // Inserts or replaces every row of `rows`, in order, in one transaction:
  // all of them are written or, on an error, none. A zero `At` is stamped
  // with now.
  base::Status PutAll(const base::Context& ctx, std::span<const Entry> rows);

  // Every row of the gateway and collection, by name in ascending byte order.
  base::Result<std::vector<Entry>> Entries(const base::Context& ctx, const std::string& gateway,
                                           const std::string& collection);

  // The same rows handed to `row` one at a time instead of kept, so that a
  // collection of millions of documents is read in little memory. The
  // connection stays taken until the last row: `row` must not use the
  // ledger. An error ends the listing; the rows handed over before it were
  // read correctly.
  base::Status EachEntry(const base::Context& ctx, const std::string& gateway, const std::string& collection,
                         const std::function<void(const EntryView&)>& row);

  // The digest recorded for this exact path, size and modification time (to
  // the nanosecond) under any gateway and collection. Any error counts as
  // not found: the caller then computes the digest itself.
  std::optional<std::string> Known(const base::Context& ctx, std::string_view file, std::int64_t size,
                                   base::TimePoint mtime);

  // Known for many files at once: calls `row` with the path, size,
  // modification time and digest of every row, of any gateway and
  // collection, whose path lies in [`from`, `to`) byte by byte, in the
  // order of the index on paths. One pass over the index instead of a
  // statement per file; the texts are valid during the call only, and
  // `row` must not use the ledger.
  base::Status EachFileDigest(const base::Context& ctx, const std::string& from, const std::string& to,
                              const std::function<void(std::string_view file, std::int64_t size,
                                                       base::TimePoint mtime, std::string_view digest)>& row);

  // Records the start of a run now and returns its identifier.
  base::Result<std::int64_t> StartRun(const base::Context& ctx, const std::string& gateway,
                                      const std::string& collection);

  // Records the end of run `id` now, with the counts of `counts` (its other
  // fields are not used).
  base::Status EndRun(const base::Context& ctx, std::int64_t id, const Run& counts);

  // The `limit` latest runs of every gateway and collection, newest first.
  base::Result<std::vector<Run>> Runs(const base::Context& ctx, int limit);

  // The device of the file system that `root` (a run's absolute PATH) lay
  // on when a run into this gateway and collection last walked it; nullopt
  // when none did.
  base::Result<std::optional<std::uint64_t>> RootDevice(const base::Context& ctx, const std::string& gateway,
                                                         const std::string& collection, const std::string& root);

  // Records `device` as the one `root` lies on, in place of any earlier.
  base::Status SetRootDevice(const base::Context& ctx, const std::string& gateway, const std::string& collection,
                             const std::string& root, std::uint64_t device);

  // Moves every row of the gateway identity `from`, documents, roots and
  // runs, to `to`. Where `to` already has a row for the same collection and
  // name (or root), that row stays and the one of `from` goes. Running it
  // again changes nothing.
  base::Status RenameGateway(const base::Context& ctx, const std::string& from, const std::string& to);

  // Removes the document's row; no row is no error.
  base::Status Forget(const base::Context& ctx, const std::string& gateway, const std::string& collection,
                      const std::string& name);

  // The vectors kept under `scope` for the chunk texts whose SHA-256 are
  // `texts`, one per text and in their order; empty where none is kept, and
  // where what is kept does not hold scope.Dims dimensions. Each float comes
  // back bit for bit as it was put.
  base::Result<std::vector<std::vector<float>>> KeptVectors(const base::Context& ctx,
                                                            const VectorScope& scope,
                                                            std::span<const digestBytes> texts);

  // Writes every row of `rows`, in order, in one transaction: all of them
  // or, on an error, none. A row with a vector inserts or replaces the
  // vector of its key; one without only moves the last use of a kept row
  // forward.
  base::Status PutVectors(const base::Context& ctx, std::span<const KeptVector> rows);

  // Drops the kept vectors, of every gateway and collection, last used
  // before `unused_since`, then the least recently used beyond `max_bytes`
  // of vectors in all.
  base::Status PruneVectors(const base::Context& ctx, base::TimePoint unused_since, std::int64_t max_bytes);

 private:
  friend base::Result<std::unique_ptr<Ledger>> OpenLedger(const base::Context&, const std::filesystem::path&);
  class Statement;
  Ledger(sqlite::Db db, std::filesystem::path path);
  // Runs `body` in one write transaction, rolled back when it fails; mu_
  // must be held.
  base::Status inTransaction(const base::Context& ctx, const std::function<base::Status()>& body);

  const std::filesystem::path path_;  // for messages
  std::mutex mu_;                     // one statement at a time on db_
  sqlite::Db db_;
  // Statements prepared once and kept, by their text: preparing costs more
  // than running the small statements a run makes per file. Declared after
  // db_, so that they are finalized before it closes.
  std::unordered_map<const char*, sqlite::Stmt> statements_;
};

}  // namespace kbsync
