#pragma once

// The per-file pipeline of a sync run and what its workers share. Only
// sync.cc, pipeline.cc and their tests use this.

#include "base/text.h"
#include "kbsync/digest.h"
#include "kbsync/ledger.h"
#include "kbsync/run_rows.h"
#include "kbsync/sync.h"
#include "kbsync/walk.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kbsync {

class remoteDocs;
class rowWriter;
class Sender;

// Every event passes here: counted into the report and handed to the
// caller under one lock, so events arrive one at a time and the counts
// always agree with what was delivered.
class Funnel {
 public:
  Funnel(Report& report, const EmitFunc& emit) : report_(report), emit_(emit) {}
  void operator()(Event e);
  void operator()(EventKind kind, std::string_view name, std::string detail = {}) {
    (*this)(Event{kind, std::string(name), std::move(detail), 0, 0});
  }
  Report snapshot();

 private:
  std::mutex mu_;
  Report& report_;
  const EmitFunc& emit_;
};

// What one file needs, decided from its digest, this collection's ledger
// rows for the file and the manifest alone.
enum class Verdict {
  Unchanged,  // the gateway holds this content under the file's name, and its row says so
  Adopt,      // the gateway holds it, but the row is missing or out of date: write it
  AsBefore,   // rows and manifest agree on every document of the file: report them as they stand
  Read,       // read, cut and send
};

// The verdict for candidate `f` with the digest `digest` (not empty), its
// rows (runRows::of) and the manifest.
Verdict decide(const fileList::entry& f, const digestValue& digest, std::span<const EntryView> rows,
               const remoteDocs& listed, bool retry);

// A file as it was read: its size and time those of the bytes read, and
// their digest (empty only in a dry run that needs none).
struct readFile {
  fileList::entry file;
  digestValue digest;
};

// A document cut into chunks. The texts are kept only while it may still be
// sent.
struct cutDoc {
  std::vector<std::string> texts;
  int chunks = 0;
  std::int64_t bytes = 0;  // what the gateway is sent, vectors included
};

// The names of a file's documents.
using docNames = std::unordered_set<std::string, base::TextHash, std::equal_to<>>;

// The steps one file goes through, on the thread that feeds the workers
// (quick) or on a worker (one). Every outcome is an event and, outside dry
// runs, a ledger row. Shared by all workers; nothing in it changes during
// the run.
struct syncer {
  const Client& c;
  Ledger& l;
  const Options& o;
  const std::string& gw;
  const Collection& coll;
  Funnel& emit;
  const remoteDocs& listed;     // the manifest
  const fileList& files;        // the candidates
  const runRows& rows;          // their ledger rows
  rowWriter* writer = nullptr;  // where rows go in batches; without it each is written at once
  Sender* sender = nullptr;     // where documents go to be embedded and put; none in a dry run
  bool ordered = false;         // one worker: each document is sent before the next file is read

  // Decides candidate `i` from its own row and the manifest alone, when that
  // is all it takes: true when it was reported (and its row written where it
  // had to be); false when it must go through `one`. Reads no file and makes
  // no statement, so it may run on the thread that feeds the workers.
  bool quick(const base::Context& ctx, std::size_t i);
  // Every step for candidate `i`: size, digest, decide, read, extract,
  // send, prune. An allocation failure in them fails the file alone.
  void one(const base::Context& ctx, std::size_t i);

 private:
  void steps(const base::Context& ctx, const fileList::entry& f, std::size_t i);

  // digest: what the file's digest is before it is read, when that can be
  // had without reading it whole. nullopt: the file was reported.
  std::optional<digestValue> digestBefore(const base::Context& ctx, const fileList::entry& f,
                                          std::span<const EntryView> rows, std::size_t i);
  // The digest the ledger remembers for the file's path, size and time.
  std::optional<digestValue> known(const base::Context& ctx, const fileList::entry& f, std::size_t i) const;
  // decide: true when the verdict settled the file (reported; rows written
  // where they had to be), false when it must be read.
  bool settled(const base::Context& ctx, const fileList::entry& f, const digestValue& digest,
               std::span<const EntryView> rows);
  // Writes the rows of the members the manifest lists under the file's own
  // document with the file's digest, where `rows` lacks them or says
  // otherwise: a file adopted from the manifest by its own name alone left
  // its members (an e-mail's attachments) without rows.
  void adoptMembers(const base::Context& ctx, const fileList::entry& f, const digestValue& digest,
                    std::span<const EntryView> rows);
  // read, first: the candidate opened, when it is still the file the walk
  // found and still within the size limit. nullopt: the file was reported.
  std::optional<openFile> openToRead(const base::Context& ctx, const fileList::entry& f,
                                     std::span<const EntryView> rows, const digestValue& before);
  // read: the file's bytes into `bytes`, hashed as they are read. nullopt:
  // the file was reported.
  std::optional<readFile> read(const base::Context& ctx, const fileList::entry& f,
                               std::span<const EntryView> rows, const digestValue& before,
                               std::string& bytes);
  // extract: the file's documents from its bytes, which it takes over.
  // nullopt: the file was reported.
  std::optional<std::vector<extract::Part>> extractFrom(const base::Context& ctx, const readFile& r,
                                                        std::string& bytes);
  // send, for every document: returns the names of the file's documents.
  docNames sendAll(const base::Context& ctx, const readFile& r, const std::vector<extract::Part>& parts);
  void send(const base::Context& ctx, const readFile& r, const std::string& doc, std::string_view text);
  cutDoc cut(std::string_view text) const;
  // Hands a cut document to the send stage, which embeds and puts it and
  // then records its end.
  void submit(const base::Context& ctx, const readFile& r, const std::string& doc, cutDoc c);
  // prune: the documents of members no longer in the file.
  void prune(const base::Context& ctx, std::string_view name, std::span<const EntryView> rows,
             const docNames& docs);

  // Records `f` (candidate `i`, or npos) as skipped for its size, `err`,
  // without reading it; reported as before when its row already says so.
  void skipOversized(const base::Context& ctx, const fileList::entry& f, std::span<const EntryView> rows,
                     const base::Error& err, std::size_t i);
  // Reports `f` as skipped for `err` before it was read; recorded when its
  // digest `before` is known.
  void unreadable(const base::Context& ctx, const fileList::entry& f, const digestValue& before,
                  const base::Error& err);
  void skip(const base::Context& ctx, std::string_view doc, const digestValue& digest, const base::Error& err,
            const fileList::entry& f);
  void fail(const base::Context& ctx, std::string_view doc, const digestValue& digest, const base::Error& err,
            const fileList::entry& f);
  void record(const base::Context& ctx, std::string_view doc, const digestValue& digest, RowState state,
              const std::string& reason, int n, const fileList::entry& f);
  bool suppliesVectors() const { return !coll.ServerEmbeds || o.EmbedHere; }
};

}  // namespace kbsync
