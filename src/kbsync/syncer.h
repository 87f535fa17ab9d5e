#pragma once

// The state of one sync run shared by its workers, and the per-file
// pipeline that runs on them. Only sync.cc, pipeline.cc and their tests use
// this.

#include "kbsync/digest.h"
#include "kbsync/ledger.h"
#include "kbsync/sync.h"
#include "kbsync/walk.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kbsync {

class remoteDocs;
class rowWriter;

// Every event passes here: counted into the report and handed to the
// caller under one lock, so events arrive one at a time and the counts
// always agree with what was delivered.
class Funnel {
 public:
  Funnel(Report& report, const EmitFunc& emit) : report_(report), emit_(emit) {}
  void operator()(Event e);
  Report snapshot();

 private:
  std::mutex mu_;
  Report& report_;
  const EmitFunc& emit_;
};

// What one file needs, decided from its digest, this collection's ledger
// rows for the file (`entries`) and the manifest's names and digests alone.
enum class Verdict {
  Unchanged,  // the gateway holds this content under the file's name, and its row says so
  Adopt,      // the gateway holds it, but the row is missing or out of date: write it
  AsBefore,   // rows and manifest agree on every document of the file: report them as they stand
  Read,       // read, cut and send
};

// Whether the manifest lists a name with a digest.
using ListedFunc = std::function<bool(const std::string& name, const std::string& digest)>;

Verdict decide(const file& f, const std::string& digest, const std::vector<Entry>& entries,
               const ListedFunc& listed, int manifest_chunks, bool retry);
// The same against a plain map of names to digests.
Verdict decide(const file& f, const std::string& digest, const std::vector<Entry>& entries,
               const std::unordered_map<std::string, std::string>& remote, int manifest_chunks, bool retry);

// The state of a ledger row kept on its candidate.
enum class rowState : std::uint8_t { None, Sent, Skipped, Failed };

// A candidate's own ledger row, when there is one: the row of this
// collection under the candidate's name and path, with a digest of the
// usual form and one of the three states. Most files of a re-run have
// exactly this row and nothing else, and are decided from it without
// reading the file or handing it to a worker. Its texts are not kept but
// the reason, in ownRows::reasons.
struct ownRow {
  digestBytes digest{};
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint32_t reason_at = 0;
  std::uint32_t reason_len = 0;
  std::int32_t chunks = 0;
  rowState state = rowState::None;
};

// The own rows of a run's candidates, by index into the candidate list
// (empty when none has one), and the rows of the candidates' files that
// are not their own.
struct ownRows {
  std::vector<ownRow> rows;
  std::string reasons;
  // The ledger's digest cache read ahead for candidates without own rows,
  // by candidate index in ascending order: the digest of some row, of any
  // gateway and collection, with the candidate's path, size and time. Read
  // ahead only when `known_read`; a digest of another form is left to the
  // statement of the moment (`ask`).
  bool known_read = false;
  std::vector<std::pair<std::uint32_t, digestBytes>> known;
  std::vector<std::uint32_t> ask;
  // Rows under the roots of files that are not candidates, by name, kept
  // for the deletion pass when it runs (those in state "sent").
  std::vector<Entry> gone;
  // Candidates whose name this collection holds as sent from another file
  // that still exists and is no candidate of this run (a folder synced
  // before, beside this one): candidate index -> that file's path.
  std::unordered_map<std::uint32_t, std::string> claimed;
};

// Transparent, so that a file's rows are found by a view of its path.
struct pathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct syncer {
  const Client& c;
  Ledger& l;
  Options o;
  std::string gw;
  Collection coll;
  // Listings of the manifest outside `listed`: name -> digest and name ->
  // chunk count. A run reads the whole manifest into `listed`; these serve
  // a syncer put together listing by listing.
  std::unordered_map<std::string, std::string> remote;
  std::unordered_map<std::string, int> chunks;
  // This collection's rows by file, except the rows kept on the candidates
  // themselves (`own`): members of containers, rows under another name.
  std::unordered_map<std::string, std::vector<Entry>, pathHash, std::equal_to<>> byFile;
  Funnel& emit;
  // The manifest, when the run read it whole.
  const remoteDocs* listed = nullptr;
  // The candidates and their own rows, for the calls by index.
  const fileList* files = nullptr;
  const ownRows* own = nullptr;
  // Where rows go in batches; without it each is written at once.
  rowWriter* writer = nullptr;

  // The whole decision for one candidate; every outcome is an event and,
  // outside dry runs, a ledger row. This one takes the file's rows from
  // byFile alone.
  void one(const base::Context& ctx, const file& f);
  // The same for candidate `i` of `files`.
  void one(const base::Context& ctx, std::size_t i);
  // Decides candidate `i` from its own row and the manifest alone, when
  // that is all it takes: true when it was reported (and its row written
  // where it had to be). False when it must go through `one`. Reads no file
  // and makes no statement, so it may run on the thread that feeds the
  // workers.
  bool quick(const base::Context& ctx, std::size_t i);

 private:
  // `i` is the candidate's index, or npos for a file taken on its own.
  void oneWith(const base::Context& ctx, const file& f, const std::vector<Entry>& entries, std::size_t i);
  // Runs `work` for `f`; an allocation failure in it fails `f` alone.
  void guarded(const file& f, const std::function<void()>& work);
  // The digest the ledger remembers for the file's path, size and time.
  std::optional<std::string> known(const base::Context& ctx, const file& f, std::size_t i) const;
  void send(const base::Context& ctx, const std::string& doc, const std::string& digest, std::string_view text,
            const file& f);
  void put(const base::Context& ctx, const std::string& doc, const std::string& digest, int n,
           std::int64_t estimate, const file& f, const std::vector<ChunkOut>& records);
  void skip(const base::Context& ctx, const std::string& doc, const std::string& digest, const base::Error& err,
            const file& f);
  // Records `f` (candidate `i`, or npos) as skipped for its size, `err`,
  // without reading it; reported as before when its row already says so.
  void skipOversized(const base::Context& ctx, const file& f, const std::vector<Entry>& entries,
                     const base::Error& err, std::size_t i);
  void fail(const base::Context& ctx, const std::string& doc, const std::string& digest, const base::Error& err,
            const file& f);
  void record(const base::Context& ctx, const std::string& doc, const std::string& digest, RowState state,
              const std::string& reason, int n, const file& f);
  // Writes the rows of the members the manifest lists under the file's own
  // document with the file's digest, where `entries` lacks them or says
  // otherwise: a file adopted from the manifest by its own name alone left
  // its members (an e-mail's attachments) without rows.
  void adoptMembers(const base::Context& ctx, const std::string& digest, const std::vector<Entry>& entries,
                    const file& f);
  // Whether the manifest lists members under `name`.
  bool listsMembers(const std::string& name) const;
  // Whether the manifest lists `name` at all, and with `digest`.
  bool isListed(const std::string& name) const;
  bool lists(const std::string& name, const std::string& digest) const;
  int manifestChunks(const std::string& name) const;
  // The rows of candidate `i`'s file: its own row and those in byFile, by name.
  std::vector<Entry> entriesOf(std::size_t i, const file& f) const;
  bool suppliesVectors() const { return !coll.ServerEmbeds || o.EmbedHere; }
};

}  // namespace kbsync
