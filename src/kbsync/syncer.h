#pragma once

// The state of one sync run shared by its workers, and the per-file
// pipeline that runs on them. Only sync.cc and pipeline.cc use this.

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kbsync/ledger.h"
#include "kbsync/sync.h"
#include "kbsync/walk.h"

namespace kbsync {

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

Verdict decide(const file& f, const std::string& digest, const std::vector<Entry>& entries,
               const std::unordered_map<std::string, std::string>& remote, int manifest_chunks, bool retry);

struct syncer {
  const Client& c;
  Ledger& l;
  Options o;
  std::string gw;
  Collection coll;
  std::unordered_map<std::string, std::string> remote;  // name -> digest in the manifest
  std::unordered_map<std::string, int> chunks;           // name -> chunk count in the manifest
  std::unordered_map<std::string, std::vector<Entry>> byFile;
  Funnel& emit;

  // The whole decision for one candidate; every outcome is an event and,
  // outside dry runs, a ledger row.
  void one(const base::Context& ctx, const file& f);

 private:
  void send(const base::Context& ctx, const std::string& doc, const std::string& digest, std::string_view text,
            const file& f);
  void put(const base::Context& ctx, const std::string& doc, const std::string& digest, int n,
           std::int64_t estimate, const file& f, const std::vector<ChunkOut>& records);
  void skip(const base::Context& ctx, const std::string& doc, const std::string& digest, const base::Error& err,
            const file& f);
  void fail(const base::Context& ctx, const std::string& doc, const std::string& digest, const base::Error& err,
            const file& f);
  void record(const base::Context& ctx, const std::string& doc, const std::string& digest, std::string_view state,
              const std::string& reason, int n, const file& f);
  int manifestChunks(const std::string& doc) const {
    auto it = chunks.find(doc);
    return it == chunks.end() ? 0 : it->second;
  }
  bool suppliesVectors() const { return !coll.ServerEmbeds || o.EmbedHere; }
};

}  // namespace kbsync
