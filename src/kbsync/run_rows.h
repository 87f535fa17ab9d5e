#pragma once

// The ledger rows a sync run keeps: read once, before the first file is
// decided, and only what the run needs of this collection's rows. Only
// sync.cc, pipeline.cc and their tests use this.
//
// Read on one thread, then only read, by any number of threads at once.

#include "base/context.h"
#include "base/error.h"
#include "base/text.h"
#include "kbsync/digest.h"
#include "kbsync/ledger.h"
#include "kbsync/walk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kbsync {

// A candidate's own ledger row, when there is one: the row of this
// collection under the candidate's name and path, with a digest of the
// usual form. Most files of a re-run have exactly this row and nothing
// else, and are decided from it without reading the file or handing it to
// a worker. Its name and path are the candidate's, and its reason is kept
// in runRows::reasons.
struct ownRow {
  digestBytes digest{};
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint32_t reason_at = 0;
  std::uint32_t reason_len = 0;
  std::int32_t chunks = 0;
  RowState state = RowState::Sent;
  bool present = false;
};

struct runRows {
  // The own rows by index into the candidate list; empty when none has one.
  std::vector<ownRow> own;
  std::string reasons;
  // This collection's other rows of candidates' files, by path: members of
  // containers, rows under another name.
  std::unordered_map<std::string, std::vector<Entry>, base::TextHash, std::equal_to<>> byFile;
  // The ledger's digest cache read ahead for candidates without own rows,
  // by candidate index in ascending order: the digest of some row, of any
  // gateway and collection, with the candidate's path, size and time. Read
  // ahead only when `known_read`; a digest of another form is left to the
  // statement of the moment (`ask`).
  bool known_read = false;
  std::vector<std::pair<std::uint32_t, digestBytes>> known;
  std::vector<std::uint32_t> ask;
  // This collection's rows in state Sent, wherever their files lie: what
  // this machine has in the collection.
  std::int64_t sent = 0;
  // Rows in state Sent of files under the roots that are not candidates,
  // kept for the deletion pass when it runs.
  std::vector<Entry> gone;
  // Candidates whose name this collection holds as sent from another file
  // that still exists and is no candidate of this run (a folder synced
  // before, beside this one): candidate index -> that file's path.
  std::unordered_map<std::uint32_t, std::string> claimed;

  // Candidate `i`'s own row, or null.
  const ownRow* ownOf(std::size_t i) const;
  // Whether the file at `path` has rows here other than its own.
  bool hasOthers(std::string_view path) const { return !byFile.empty() && byFile.contains(path); }
  // Every row of candidate `i`, which is `f`, by name in the ledger's
  // order. The views are valid while this lives; an own row's At is zero.
  std::vector<EntryView> of(std::size_t i, const fileList::entry& f) const;
  // The own row `r` of candidate `f` in the shape of the others.
  EntryView view(const ownRow& r, const fileList::entry& f) const;
  // What the cache read ahead knows of candidate `i`: its digest, or
  // nullopt when it has none. Asks nothing, so call it only when
  // readAhead(i).
  std::optional<digestValue> knownAhead(std::size_t i) const;
  // Whether the cache was read ahead for candidate `i`.
  bool readAhead(std::size_t i) const;
};

// Reads this collection's rows, one at a time, into what the run needs of
// them: the own row of each candidate, the other rows of candidates' files
// by file, and with `keep_gone` the rows in state Sent of files under the
// roots that are no longer candidates. Rows of files outside the roots
// matter to no part of the run and are passed over. Errors are the
// ledger's.
base::Result<runRows> loadRows(const base::Context& ctx, Ledger& ledger, const std::string& gateway,
                               const std::string& collection, const Walked& walked, bool keep_gone);

// Reads the ledger's digest cache for all candidates in one pass over its
// index on paths, root by root, instead of a statement per file: worth it
// for a run whose candidates have no rows of their own here (the first sync
// of a tree into a collection), where every file would otherwise ask. On an
// error `rows` is left as if it had not been called.
base::Status readKnown(const base::Context& ctx, Ledger& ledger, const Walked& walked, runRows& rows);

}  // namespace kbsync
